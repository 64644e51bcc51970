import { Profiler, type ProfilerOnRenderCallback, type ReactNode } from "react";
import { BENCH } from "../lib";

const record: ProfilerOnRenderCallback = (id, _phase, _actual, _base, startTime) =>
  performance.measure(id, { start: startTime, end: performance.now() });

/**
 * In a benchmark build (which runs React's profiling build), each render and
 * commit of the children is recorded as the User Timing measure `name`; in
 * every other build this is the children alone.
 */
export function RenderTiming({ name, children }: { name: string; children: ReactNode }) {
  if (!BENCH) return children;
  return (
    <Profiler id={name} onRender={record}>
      {children}
    </Profiler>
  );
}

import { Profiler, type ProfilerOnRenderCallback, type ReactNode } from "react";
import { BENCH } from "../lib";

// React renders a long list in slices and gives the page back between them, so
// the time from the start of a render to its commit also holds whatever else
// the page did meanwhile. The render's own cost is its rendering work
// (actualDuration) and its commit up to now; that is the measure `name`, and
// the whole span is kept as `name`-span for comparison.
// (The work is never more than the span: a commit that rendered nothing here
// may carry the time of an older one.)
const record: ProfilerOnRenderCallback = (id, _phase, actual, _base, startTime, commitTime) => {
  const now = performance.now();
  const work = Math.min(actual + now - Math.max(commitTime, startTime), now - startTime);
  performance.measure(id, { start: now - work, end: now });
  performance.measure(`${id}-span`, { start: startTime, end: now });
};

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

// Timing for the benchmark of a whole state poll (tests/e2e/screens-bench.test.mjs).
// Only a build made with `vite build --mode bench` records anything: in every
// other build BENCH is false and the bundler drops the measuring code.

export const BENCH = import.meta.env.MODE === "bench";

/** Runs fn; in a benchmark build also records its duration as the User Timing measure `name`. */
export function timed<T>(name: string, fn: () => T): T {
  if (!BENCH) return fn();
  const start = performance.now();
  try {
    return fn();
  } finally {
    performance.measure(name, { start });
  }
}

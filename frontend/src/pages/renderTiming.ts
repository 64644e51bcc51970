import { useLayoutEffect } from "react";

/**
 * Records how long the calling component's render and commit took as the
 * User Timing measure `name` (only the latest is kept in the buffer), so that
 * the cost of a state poll can be read from the Performance API.
 */
export function useRenderTiming(name: string) {
  const start = typeof performance !== "undefined" ? performance.now() : 0;
  useLayoutEffect(() => {
    if (typeof performance === "undefined" || !performance.measure) return;
    performance.clearMeasures(name);
    performance.measure(name, { start });
  });
}

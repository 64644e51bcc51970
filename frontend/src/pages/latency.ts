import { formatLatency } from "../lib";

/**
 * A latency as text. Averages and percentiles arrive with fractions of a
 * millisecond, which would otherwise show every digit ("155.53271 ms").
 */
export function latencyText(ms: number | null | undefined): string {
  return formatLatency(typeof ms === "number" && ms < 1000 ? Math.round(ms) : ms);
}

// Geometry of the response-time chart, in drawing units (800 by 240).

export const CHART_W = 800;
export const CHART_H = 240;
export const M_LEFT = 48;
export const M_RIGHT = 8;
export const M_TOP = 8;
export const M_BOTTOM = 22;
export const PLOT_W = CHART_W - M_LEFT - M_RIGHT; // 744
export const PLOT_H = CHART_H - M_TOP - M_BOTTOM; // 210

export interface BucketLike {
  t: string;
  avg_ms?: number | null;
  p95_ms?: number | null;
  failures?: number | null;
  checks?: number | null;
}

const num = (v: number | null | undefined): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export interface ChartScale {
  n: number;
  step: number;
  top: number;
  grid: number[];
  x: (i: number) => number;
  y: (v: number) => number;
}

export function chartScale(buckets: readonly BucketLike[], threshold: number | null | undefined): ChartScale {
  const n = buckets.length;
  const step = PLOT_W / Math.max(1, n - 1);
  let max = Math.max(1, num(threshold) ?? 0);
  for (const b of buckets) max = Math.max(max, num(b.avg_ms) ?? 0, num(b.p95_ms) ?? 0);
  const top = 1.1 * max;
  const base = top / 1.1;
  return {
    n,
    step,
    top,
    grid: [0, Math.round(base / 2), Math.round(base)],
    x: (i) => M_LEFT + i * step,
    y: (v) => M_TOP + (1 - v / top) * PLOT_H,
  };
}

const r1 = (v: number) => Math.round(v * 10) / 10;

/**
 * SVG path of one series; an absent value breaks the line and the next
 * present value starts a new piece.
 */
export function seriesPath(
  buckets: readonly BucketLike[],
  pick: (b: BucketLike) => number | null | undefined,
  scale: ChartScale,
): string {
  const parts: string[] = [];
  let pen = false;
  buckets.forEach((b, i) => {
    const v = num(pick(b));
    if (v === null) {
      pen = false;
      return;
    }
    parts.push(`${pen ? "L" : "M"}${r1(scale.x(i))},${r1(scale.y(v))}`);
    pen = true;
  });
  return parts.join(" ");
}

export function hasAverages(buckets: readonly BucketLike[] | null | undefined): boolean {
  return !!buckets && buckets.some((b) => num(b.avg_ms) !== null);
}

/** Index of the bucket nearest to a position given in drawing units, or null. */
export function hoveredBucket(units: number, scale: ChartScale): number | null {
  if (!Number.isFinite(units) || scale.n === 0) return null;
  const i = Math.round((units - M_LEFT) / scale.step) + 0; // no -0
  return i >= 0 && i < scale.n ? i : null;
}

/** Failure bands: one per bucket with failures. */
export function failureBands(buckets: readonly BucketLike[], scale: ChartScale) {
  const w = Math.max(2, scale.step);
  const bands: { i: number; x: number; width: number }[] = [];
  buckets.forEach((b, i) => {
    if ((num(b.failures) ?? 0) > 0) bands.push({ i, x: scale.x(i) - scale.step / 2, width: w });
  });
  return bands;
}

import { describe, expect, it } from "vitest";
import { chartScale, failureBands, hasAverages, hoveredBucket, seriesPath } from "./chartGeometry";

const b = (avg: number | null, p95: number | null = null, failures = 0) => ({
  t: "2026-01-01T00:00:00Z",
  avg_ms: avg,
  p95_ms: p95,
  failures,
  checks: 10,
});

describe("chart scale", () => {
  it.each([
    // buckets, threshold, top, grid
    [[b(300, 400), b(200)], 1000, 1100, [0, 500, 1000]],
    [[b(300, 400), b(200)], null, 440, [0, 200, 400]],
    [[b(0, 0)], null, 1.1, [0, 1, 1]],
    [[b(null, 2500), b(10)], 0, 2750, [0, 1250, 2500]],
    [[b(333)], null, 366.3, [0, 167, 333]],
  ])("%# top and grid", (buckets, threshold, top, grid) => {
    const s = chartScale(buckets, threshold);
    expect(s.top).toBeCloseTo(top, 9);
    expect(s.grid).toEqual(grid);
  });

  it("maps values onto the plot and spreads buckets across it", () => {
    const s = chartScale([b(100), b(200), b(400)], 1000);
    expect(s.step).toBe(372);
    expect([s.x(0), s.x(1), s.x(2)]).toEqual([48, 420, 792]);
    expect(s.y(0)).toBe(218);
    expect(s.y(1100)).toBe(8);
  });

  it("puts a single bucket at the left edge", () => {
    const s = chartScale([b(100)], null);
    expect(s.step).toBe(744);
    expect(s.x(0)).toBe(48);
    expect(seriesPath([b(100)], (x) => x.avg_ms, s)).toBe("M48,27.1");
  });
});

describe("series path", () => {
  it("breaks the line at a bucket without a value", () => {
    const buckets = [b(100), b(200), b(null), b(300), b(400)];
    const s = chartScale(buckets, null); // top 440, step 186
    expect(seriesPath(buckets, (x) => x.avg_ms, s)).toBe("M48,170.3 L234,122.5 M606,74.8 L792,27.1");
  });

  it("draws nothing when no bucket has the value", () => {
    const buckets = [b(10), b(20)];
    expect(seriesPath(buckets, (x) => x.p95_ms, chartScale(buckets, null))).toBe("");
    expect(hasAverages([b(null, 30)])).toBe(false);
    expect(hasAverages([])).toBe(false);
    expect(hasAverages([b(null), b(5)])).toBe(true);
  });
});

describe("hover and failure bands", () => {
  const buckets = [b(1), b(1, null, 2), b(1), b(1, null, 1), b(1)]; // step 186
  const s = chartScale(buckets, null);

  it.each([
    [48, 0],
    [140, 0],
    [141.1, 1],
    [792, 4],
    [884, 4],
    [885.1, null],
    [-45, 0],
    [-46, null],
    [0, 0],
  ])("units %d → bucket %s", (units, want) => expect(hoveredBucket(units, s)).toBe(want));

  it("draws a band centred on each bucket that had failures", () => {
    expect(failureBands(buckets, s)).toEqual([
      { i: 1, x: 141, width: 186 },
      { i: 3, x: 513, width: 186 },
    ]);
    const many = Array.from({ length: 1000 }, (_, i) => b(1, null, i === 10 ? 1 : 0));
    expect(failureBands(many, chartScale(many, null))[0].width).toBe(2);
  });
});

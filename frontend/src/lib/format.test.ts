import { describe, expect, it } from "vitest";
import { formatClock, formatDuration, formatInterval, formatLatency, formatUptime, formatWhen } from "./format";

const MIN = 60_000;
const HOUR = 60 * MIN;

describe("formatUptime", () => {
  it.each([
    [undefined, "—"],
    [null, "—"],
    [100, "100%"],
    [100.2, "100%"],
    [99.999, "99.99%"],
    [99.995, "99.99%"],
    [50, "50.00%"],
    [0.29, "0.29%"],
    [0, "0.00%"],
  ])("%s gives %s", (pct, text) => {
    expect(formatUptime(pct)).toBe(text);
  });
});

describe("formatLatency", () => {
  it.each([
    [undefined, "–"],
    [null, "–"],
    [0, "0 ms"],
    [999, "999 ms"],
    [1000, "1.0 s"],
    [1250, "1.3 s"],
    [1150, "1.2 s"],
    [12_340, "12.3 s"],
  ])("%s gives %s", (ms, text) => {
    expect(formatLatency(ms)).toBe(text);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0 s"],
    [-5000, "0 s"],
    [59_499, "59 s"],
    [59_500, "1 min"],
    [59 * MIN + 59_000, "59 min"],
    [HOUR, "1 h 0 min"],
    [47 * HOUR + 59 * MIN, "47 h 59 min"],
    [48 * HOUR, "2 days"],
    [75 * HOUR, "3 days"],
  ])("%s ms gives %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("formatInterval", () => {
  it.each([
    [30, "30 s"],
    [59, "59 s"],
    [60, "1 min"],
    [90, "1.5 min"],
    [300, "5 min"],
    [5400, "1.5 h"],
    [86400, "24 h"],
  ])("%s s gives %s", (sec, text) => {
    expect(formatInterval(sec)).toBe(text);
  });
});

describe("formatWhen", () => {
  it('says "Today" for a time earlier today and shows the date for yesterday', () => {
    const now = new Date();
    const earlier = new Date(now);
    earlier.setHours(0, 1, 0, 0);
    expect(formatWhen(earlier.toISOString(), now)).toBe(`Today ${formatClock(earlier)}`);

    const yesterday = new Date(now);
    yesterday.setDate(now.getDate() - 1);
    const text = formatWhen(yesterday.toISOString(), now);
    expect(text.startsWith("Today")).toBe(false);
    expect(text).toContain(String(yesterday.getDate()));
  });

  it.each(["2026-03-01T00:05:00Z", "2026-07-15T23:30:00+02:00", "2026-12-31T12:00:00Z"])(
    "writes %s as the browser's own locale forms do",
    (ts) => {
      const d = new Date(ts);
      expect(formatClock(ts)).toBe(d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" }));
      expect(formatWhen(ts, new Date("2000-01-01"))).toBe(
        d.toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }),
      );
    },
  );

  it("gives a dash for a missing or unreadable time", () => {
    expect(formatWhen(undefined)).toBe("—");
    expect(formatClock("not a time")).toBe("—");
  });
});

import { describe, expect, it } from "vitest";
import { formatClock } from "../lib";
import { clockText } from "./clock";

describe("clockText", () => {
  it.each(["2026-03-01T00:05:00Z", "2026-03-01T13:59:59Z", "2026-07-15T23:30:00+02:00", "", null, "not a time"])(
    "reads %s as formatClock does",
    (ts) => expect(clockText(ts)).toBe(formatClock(ts)),
  );
});

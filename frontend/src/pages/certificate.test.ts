import { describe, expect, it } from "vitest";
import { certificateTile } from "./certificate";

const now = Date.parse("2026-06-01T12:00:00Z");
const inDays = (d: number) => new Date(now + d * 86_400_000).toISOString();

describe("certificate tile", () => {
  it.each([
    [inDays(15), "15 days", false],
    [inDays(14.99), "14 days", true],
    [inDays(14), "14 days", true],
    [inDays(0.5), "0 days", true],
    [inDays(-0.01), "Expired", true],
    [inDays(90), "90 days", false],
  ])("%s → %s (warn %s)", (at, value, warn) => {
    expect(certificateTile(at, now)).toEqual({ value, warn });
  });
});

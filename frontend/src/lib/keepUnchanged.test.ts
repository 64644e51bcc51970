import { describe, expect, it } from "vitest";
import { keepUnchanged } from "./keepUnchanged";

const parse = <T>(v: T): T => JSON.parse(JSON.stringify(v));

describe("keepUnchanged", () => {
  const prev = {
    data: {
      monitors: [
        { id: "a", recent: [{ up: true }] },
        { id: "b", recent: [] },
      ],
      fetched_at: "10:00",
    },
    nav: { seq: 1 },
  };

  it("gives back the old record itself when a fresh parse equals it", () => {
    expect(keepUnchanged(prev, parse(prev))).toBe(prev);
  });

  it("keeps the unchanged parts and takes the changed ones", () => {
    const next = parse(prev);
    next.data.fetched_at = "10:15";
    next.data.monitors[1].recent.push({ up: false });
    const got = keepUnchanged(prev, next);
    expect(got).toEqual(next);
    expect(got).not.toBe(prev);
    expect(got.nav).toBe(prev.nav);
    expect(got.data.monitors).not.toBe(prev.data.monitors);
    expect(got.data.monitors[0]).toBe(prev.data.monitors[0]);
    expect(got.data.monitors[1]).not.toBe(prev.data.monitors[1]);
  });

  it.each<[string, unknown, unknown]>([
    ["a member added", { a: 1 }, { a: 1, b: 2 }],
    ["a member gone", { a: 1, b: 2 }, { a: 1 }],
    ["a member that was undefined", { a: 1, b: undefined }, { a: 1, c: undefined }],
    ["a longer list", [1, 2], [1, 2, 3]],
    ["a list for a record", { 0: 1 }, [1]],
    ["null for a record", { a: 1 }, null],
    ["a number for a text", "1", 1],
  ])("takes the new value for %s", (_, before, after) => {
    const got = keepUnchanged(before, after);
    expect(got).toEqual(after);
    expect(got).not.toBe(before);
  });

  // The new record is reused in place: a change anywhere deep in a monitor must still reach the view,
  // and the record the view holds must not change under it.
  it.each<[string, (s: typeof prev) => void]>([
    ["a value deep in a check", (s) => void (s.data.monitors[1].recent = [{ up: false }])],
    ["a check's value at the same length", (s) => void (s.data.monitors[0].recent[0].up = false)],
    ["a new member of a check", (s) => void Object.assign(s.data.monitors[0].recent[0], { code: 500 })],
    ["a member of a monitor gone", (s) => void delete (s.data.monitors[0] as { recent?: unknown }).recent],
  ])("never misses %s and leaves the old record as it was", (_, change) => {
    const held = parse(prev);
    const snapshot = parse(prev);
    const next = parse(prev);
    change(next);
    const expected = parse(next);
    const got = keepUnchanged(held, next);
    expect(got).toEqual(expected);
    expect(held).toEqual(snapshot);
    expect(got.data.monitors).not.toBe(held.data.monitors);
    expect(got.nav).toBe(held.nav);
  });

  it("takes the parts known to have changed as they are, and compares the rest", () => {
    const next = parse(prev);
    const reread = next.data.monitors[1];
    const got = keepUnchanged(prev, next, new Set([reread]));
    expect(got.data.monitors[0]).toBe(prev.data.monitors[0]);
    expect(got.data.monitors[1]).toBe(reread);
    expect(got.nav).toBe(prev.nav);
  });

  it("takes the new record when there was none", () => {
    const next = parse(prev);
    expect(keepUnchanged(null, next)).toBe(next);
  });
});

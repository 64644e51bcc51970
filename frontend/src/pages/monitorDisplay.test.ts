import { describe, expect, it } from "vitest";
import {
  averageUptime,
  checkSlots,
  checkStripLabel,
  checkTooltip,
  createMonitorSorter,
  displayStatus,
  monitorTarget,
  sortMonitors,
  typeBadge,
} from "./monitorDisplay";

const interval = (s: number) => (s < 60 ? `${s} s` : `${s / 60} min`);

describe("displayStatus", () => {
  it.each([
    [{ status: "down", paused: true, maintenance: true }, "paused"],
    [{ status: "down", paused: false, maintenance: true }, "maintenance"],
    [{ status: "down" }, "down"],
    [{ status: "up", paused: false, maintenance: false }, "up"],
    [{ status: "pending" }, "pending"],
  ])("%j → %s", (m, want) => expect(displayStatus(m)).toBe(want));
});

describe("typeBadge and monitorTarget", () => {
  it.each([
    ["http", null],
    ["heartbeat", "Heartbeat"],
    ["ping", "Ping"],
    ["service", "Service"],
    ["tcp", "TCP"],
    ["udp", "UDP"],
    ["api", "API"],
    ["dns", "DNS"],
    ["llm", "LLM"],
  ])("badge of %s is %s", (type, want) => expect(typeBadge(type)).toBe(want));

  it.each([
    [{ type: "tcp", url: "tcp://db.example.com:5432" }, "db.example.com:5432"],
    [{ type: "udp", url: "udp://10.0.0.1:53" }, "10.0.0.1:53"],
    [{ type: "http", url: "https://example.com/tcp://x" }, "https://example.com/tcp://x"],
    [{ type: "heartbeat", url: "https://ping/abc", interval_sec: 300 }, "Expects a ping every 5 min"],
    [{ type: "llm" }, ""],
  ])("target of %j", (m, want) => expect(monitorTarget(m, interval)).toBe(want));
});

describe("sortMonitors", () => {
  it("puts down monitors first and sorts by name within each group", () => {
    const ms = [
      { id: "1", name: "delta", status: "up" },
      { id: "2", name: "Bravo", status: "down", down: true },
      { id: "3", name: "alpha", status: "up" },
      { id: "4", name: "charlie", status: "down", paused: true, down: false }, // the agent's verdict orders them
      { id: "5", name: "Echo", status: "down", down: true },
      { id: "6", name: "Äpfel", status: "pending" },
    ];
    expect(sortMonitors(ms).map((m) => m.id)).toEqual(["2", "5", "3", "6", "4", "1"]);
  });

  it("sorts a list with a name it has not seen before, and names the collator holds equal, in order", () => {
    const up = (id: string, name: string) => ({ id, name, status: "up" });
    expect(sortMonitors([up("1", "b"), up("2", "d"), up("3", "a")]).map((m) => m.id)).toEqual(["3", "1", "2"]);
    expect(sortMonitors([up("1", "b"), up("2", "d"), up("4", "c"), up("3", "a")]).map((m) => m.id)).toEqual([
      "3",
      "1",
      "4",
      "2",
    ]);
    // "é" written as one character and as "e" with an accent: equal names, so the service's order.
    const ms = [up("x", "caf\u00e9"), up("y", "b"), up("z", "cafe\u0301"), up("w", "caf\u00e9")];
    expect(sortMonitors(ms).map((m) => m.id)).toEqual(["y", "x", "z", "w"]);
  });

  it("keeps the service's order for equal names and leaves its input alone", () => {
    const ms = [
      { id: "a", name: "same", status: "up" },
      { id: "b", name: "same", status: "up" },
      { id: "c", name: "same", status: "down", down: true },
      { id: "d", name: "same", status: "up" },
      { id: "e", name: "same", status: "down", down: true },
    ];
    expect(sortMonitors(ms).map((m) => m.id)).toEqual(["c", "e", "a", "b", "d"]);
    expect(ms.map((m) => m.id)).toEqual(["a", "b", "c", "d", "e"]);
  });
});

describe("createMonitorSorter", () => {
  type M = { id: string; name: string; status: string; paused?: boolean; down?: boolean };
  const base: M[] = [
    { id: "1", name: "delta", status: "up" },
    { id: "2", name: "bravo", status: "up" },
    { id: "3", name: "alpha", status: "up" },
    { id: "4", name: "charlie", status: "down", down: true },
  ];
  const change = (id: string, to: Partial<M>) => (ms: M[]) => ms.map((m) => (m.id === id ? { ...m, ...to } : m));
  // Each case is the poll after `base`: fresh objects, as a re-parsed answer brings.
  it.each<[string, (ms: M[]) => M[], string[]]>([
    ["nothing that orders them changed", (ms) => ms, ["4", "3", "2", "1"]],
    [
      "only other fields changed",
      (ms) => ms.map((m) => ({ ...m, status: m.status === "up" ? "pending" : "down" })),
      ["4", "3", "2", "1"],
    ],
    ["a monitor went down", change("1", { status: "down", down: true }), ["4", "1", "3", "2"]],
    ["the down monitor was paused", change("4", { paused: true, down: false }), ["3", "2", "4", "1"]],
    ["a monitor was renamed", change("3", { name: "echo" }), ["4", "2", "1", "3"]],
    ["two monitors swapped places", (ms) => [ms[1], ms[0], ms[2], ms[3]], ["4", "3", "2", "1"]],
    ["a monitor was added", (ms) => [...ms, { id: "5", name: "a", status: "up" }], ["4", "5", "3", "2", "1"]],
    ["a monitor was removed", (ms) => ms.filter((m) => m.id !== "2"), ["4", "3", "1"]],
  ])("gives the right order when %s", (_, next, want) => {
    const sort = createMonitorSorter<M>();
    expect(sort(base).map((m) => m.id)).toEqual(["4", "3", "2", "1"]);
    const fresh = next(base.map((m) => ({ ...m })));
    const sorted = sort(fresh);
    expect(sorted.map((m) => m.id)).toEqual(want);
    // The new poll's objects, not the last one's.
    for (const m of sorted) expect(fresh).toContain(m);
  });
});

describe("check strip", () => {
  const checks = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ checked_at: `t${i}`, up: i % 3 !== 0, latency_ms: i }));

  it.each([
    [0, 40, 0, "Last 0 checks: 0 up, 0 down"],
    [12, 28, 0, "Last 12 checks: 8 up, 4 down"],
    [40, 0, 0, "Last 40 checks: 26 up, 14 down"],
    [60, 0, 20, "Last 40 checks: 27 up, 13 down"],
  ])("%d checks: %d empty slots first, first shown is #%d", (n, empty, first, label) => {
    const slots = checkSlots(checks(n), 40);
    expect(slots).toHaveLength(40);
    expect(slots.slice(0, empty).every((s) => s === null)).toBe(true);
    if (n) {
      expect(slots[empty]?.checked_at).toBe(`t${first}`);
      expect(slots[39]?.checked_at).toBe(`t${n - 1}`); // newest at the right end
    }
    expect(checkStripLabel(slots)).toBe(label);
  });

  it("treats an absent list as empty", () => {
    expect(checkSlots(undefined, 50)).toEqual(new Array(50).fill(null));
  });

  it.each([
    [{ checked_at: "", up: true, latency_ms: 1234 }, "Today 10:00: Up · 1234 ms"],
    [{ checked_at: "", up: false, latency_ms: 0, error: "timeout" }, "Today 10:00: Down · timeout"],
    [{ checked_at: "", up: false, latency_ms: 0 }, "Today 10:00: Down · no response"],
  ])("tooltip %#", (c, want) => expect(checkTooltip(c, "Today 10:00")).toBe(want));
});

describe("averageUptime", () => {
  it("averages only the monitors that have an uptime", () => {
    expect(averageUptime([{ uptime_24h: 100 }, { uptime_24h: null }, { uptime_24h: 98 }, {}])).toBe(99);
    expect(averageUptime([{}, { uptime_24h: null }])).toBeNull();
    expect(averageUptime([])).toBeNull();
  });
});

// @vitest-environment node
//
// The state's change answers, agent and page together: random sequences of
// service answers go through the agent's watcher and local API (the
// state_steps program of the C++ build, see tests/frontend) and the page's
// apply step, and after every step the state the page holds must equal the
// agent's whole state, which must hold the service's monitors as the service
// meant them (values, not bytes) with the agent's "down" added. The service's
// texts vary in whitespace, key order, escapes and repeated keys; names and
// ids hold braces, quotes, backslashes and characters beyond U+00FF.
//
// Runs when the C++ build is there: TARNWICK_STATE_STEPS names the program
// (CTest sets it), else ../build/tests/frontend/state_steps; without it the
// suite is skipped.
import { afterEach, describe, expect, test } from "vitest";
import { startAgent, stateSteps, type Step, type StepAnswer as Answer } from "../test/agentSteps.mjs";
import { applyStateChange, isStateChange, type StateChange } from "./stateChange";
import type { State } from "./types";

type Agent = ReturnType<typeof startAgent>;

// ---- the service's JSON, written in different ways ----

interface Layout {
  gap: "" | " " | "pretty";
  order: "given" | "reverse" | "alpha" | "shuffled";
  escapeNonAscii: boolean;
  escapeSlash: boolean;
  repeatKeys: boolean;
}
const COMPACT: Layout = { gap: "", order: "given", escapeNonAscii: false, escapeSlash: false, repeatKeys: false };

type Rand = () => number;
function mulberry32(seed: number): Rand {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const pick = <T>(r: Rand, list: readonly T[]): T => list[Math.floor(r() * list.length)];

function writeString(s: string, l: Layout): string {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === '"') out += '\\"';
    else if (ch === "\\") out += "\\\\";
    else if (ch === "/" && l.escapeSlash) out += "\\/";
    else if (c < 0x20) out += c === 0x0a ? "\\n" : "\\u" + c.toString(16).padStart(4, "0");
    else if (c > 0x7e && l.escapeNonAscii) {
      for (let i = 0; i < ch.length; i++) out += "\\u" + ch.charCodeAt(i).toString(16).toUpperCase().padStart(4, "0");
    } else out += ch;
  }
  return out + '"';
}

// A value of the same kind as `v`, written before the real one under a repeated key (the last one counts).
function decoy(v: unknown): unknown {
  if (typeof v === "string") return v + " (older)";
  if (typeof v === "boolean") return !v;
  if (typeof v === "number") return v + 1;
  if (Array.isArray(v)) return [];
  if (v === null) return null;
  return {};
}

function write(v: unknown, l: Layout, r: Rand, depth = 0): string {
  const nl = l.gap === "pretty" ? "\n" + "  ".repeat(depth + 1) : "";
  const end = l.gap === "pretty" ? "\n" + "  ".repeat(depth) : "";
  const comma = l.gap === " " ? ", " : ",";
  const colon = l.gap === "" ? ":" : ": ";
  if (v === null || typeof v === "boolean" || typeof v === "number") return JSON.stringify(v);
  if (typeof v === "string") return writeString(v, l);
  if (Array.isArray(v)) {
    if (v.length === 0) return "[]";
    return "[" + v.map((x) => nl + write(x, l, r, depth + 1)).join(comma) + end + "]";
  }
  let keys = Object.keys(v as object);
  if (l.order === "reverse") keys = keys.reverse();
  else if (l.order === "alpha") keys = keys.sort();
  else if (l.order === "shuffled")
    keys = keys
      .map((k) => [r(), k] as const)
      .sort((a, b) => a[0] - b[0])
      .map((e) => e[1]);
  if (keys.length === 0) return "{}";
  const members: string[] = [];
  for (const k of keys) {
    const x = (v as Record<string, unknown>)[k];
    if (l.repeatKeys && r() < 0.2) members.push(nl + writeString(k, l) + colon + write(decoy(x), l, r, depth + 1));
    members.push(nl + writeString(k, l) + colon + write(x, l, r, depth + 1));
  }
  return "{" + members.join(comma) + end + "}";
}

function randomLayout(r: Rand): Layout {
  return {
    gap: pick(r, ["", " ", "pretty"] as const),
    order: pick(r, ["given", "reverse", "alpha", "shuffled"] as const),
    escapeNonAscii: r() < 0.5,
    escapeSlash: r() < 0.3,
    repeatKeys: r() < 0.3,
  };
}

// ---- random monitors ----

const NAMES = [
  "Checkout API",
  'Say "hi"',
  "C:\\path\\to",
  '},{"id":',
  "{braces} [and] {{more}}",
  "Ünïcödé café",
  "東京 status ✓",
  "Rocket 🚀 launch",
  "line\nbreak\ttab",
  "slash/and\\back",
  "\u2028separator\u2029",
];

interface ServiceMonitor {
  [key: string]: unknown;
  id: string;
  status: string;
  paused: boolean;
  maintenance: boolean;
  recent: { checked_at: string; up: boolean; latency_ms: number; status_code?: number }[];
}

let ids = 0;
function newMonitor(r: Rand): ServiceMonitor {
  ids++;
  const m: ServiceMonitor = {
    id: r() < 0.2 ? `m${ids}-${pick(r, ['"q"', "{b}", "\\s", "é", "🚀"])}` : `m${ids}`,
    name: pick(r, NAMES) + " " + ids,
    type: pick(r, ["http", "tcp", "heartbeat"]),
    url: `https://host-${ids}.example.com/health?x=1&y=/z`,
    status: pick(r, ["up", "up", "down", "pending"]),
    paused: r() < 0.15,
    maintenance: r() < 0.1,
    interval_sec: pick(r, [30, 60, 300]),
    last_error: r() < 0.5 ? null : pick(r, NAMES),
    last_latency_ms: Math.floor(r() * 900),
    uptime_24h: pick(r, [100, 99.5, 0.25, 12.125]),
    recent: [],
  };
  if (r() < 0.3) m.tags = [{ key: pick(r, NAMES), value: { nested: [1, 2, { deep: pick(r, NAMES) }] } }];
  if (r() < 0.2) m.data = null;
  for (let k = 0; k < 3; k++) moveOn(m, r);
  return m;
}

let clock = Date.parse("2026-03-01T10:00:00Z");
function moveOn(m: ServiceMonitor, r: Rand) {
  clock += 1000;
  const up = r() < 0.8;
  m.recent = [
    ...m.recent.slice(-4),
    {
      checked_at: new Date(clock).toISOString(),
      up,
      latency_ms: Math.floor(r() * 500),
      ...(up ? {} : { status_code: 503 }),
    },
  ];
  m.status = up ? "up" : "down";
  m.last_checked_at = new Date(clock).toISOString();
}

function mutate(list: ServiceMonitor[], r: Rand): ServiceMonitor[] {
  let out = list.map((m) => structuredClone(m));
  const times = Math.floor(r() * 4);
  for (let t = 0; t < times; t++) {
    const i = Math.floor(r() * out.length);
    switch (pick(r, ["add", "remove", "reorder", "pause", "maintenance", "checks", "checks", "rename", "nothing"])) {
      case "add":
        out.splice(Math.floor(r() * (out.length + 1)), 0, newMonitor(r));
        break;
      case "remove":
        if (out.length) out.splice(i, 1);
        break;
      case "reorder":
        out = out
          .map((m) => [r(), m] as const)
          .sort((a, b) => a[0] - b[0])
          .map((e) => e[1]);
        break;
      case "pause":
        if (out[i]) out[i].paused = !out[i].paused;
        break;
      case "maintenance":
        if (out[i]) out[i].maintenance = !out[i].maintenance;
        break;
      case "checks":
        for (const m of out) if (r() < 0.3) moveOn(m, r);
        break;
      case "rename":
        if (out[i]) out[i].name = pick(r, NAMES) + " " + Math.floor(r() * 10);
        break;
    }
  }
  return out;
}

// ---- the checks ----

// The service's monitors as the page must see them: the same values, with the agent's rule for "down".
const expectedMonitors = (list: ServiceMonitor[]) =>
  list.map((m) => ({ ...m, down: m.status === "down" && !m.paused && !m.maintenance }));

function deepFreeze<T>(v: T): T {
  if (v && typeof v === "object" && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const x of Object.values(v)) deepFreeze(x);
  }
  return v;
}

// What the page holds after an answer to "?since=<held tag>": the held state
// when unchanged, the change applied, or the whole state.
function pageAfter(held: State, heldTag: string, a: Answer): { state: State; change: StateChange | null } {
  if (a.status === 304) {
    expect(a.etag).toBe(heldTag);
    return { state: held, change: null };
  }
  expect(a.status).toBe(200);
  const answer = JSON.parse(a.body) as unknown;
  if (!isStateChange(answer)) return { state: answer as State, change: null };
  expect(answer.since).toBe(heldTag);
  expect(answer.tag).toBe(a.etag);
  return { state: applyStateChange(held, answer), change: answer };
}

// Unchanged parts and monitors keep the objects the page held.
function expectKeptIdentity(held: State, next: State) {
  const before = new Map((held.data.monitors ?? []).map((m) => [m.id, m]));
  for (const m of next.data.monitors ?? []) {
    const was = before.get(m.id);
    if (was && JSON.stringify(was) === JSON.stringify(m)) expect(m).toBe(was);
  }
  for (const k of ["account", "login", "settings", "nav", "snoozes"] as const) {
    if (JSON.stringify(held[k]) === JSON.stringify(next[k])) expect(next[k]).toBe(held[k]);
  }
}

interface Run {
  agent: Agent;
  // Every state the page was given, by tag, as it holds it.
  pages: Map<string, State>;
  tags: string[];
}

async function start(): Promise<Run> {
  return { agent: startAgent(), pages: new Map(), tags: [] };
}

// Sends one step, asking for the change since the last tag, an older one and
// one the agent never gave; checks every answer.
async function check(run: Run, step: Step, service: ServiceMonitor[] | null, r: Rand = Math.random) {
  const last = run.tags.at(-1);
  const older = run.tags.length > 1 ? pick(r, run.tags.slice(0, -1)) : undefined;
  const since = [last, older, '"not-a-tag"'].filter((t): t is string => t !== undefined);
  const out = await run.agent.step({ ...step, since });
  const whole = JSON.parse(out.whole) as State;
  if (service) expect(whole.data.monitors).toEqual(expectedMonitors(service));
  for (const a of out.answers) {
    const held = run.pages.get(a.since);
    if (!held) {
      // A tag the agent never gave: the whole state.
      expect(a.status).toBe(200);
      expect(JSON.parse(a.body)).toEqual(whole);
      continue;
    }
    const { state, change } = pageAfter(held, a.since, a);
    expect(state).toEqual(whole);
    if (a.since === last) {
      // The tag of the last poll is always still known.
      expect(a.status === 304 || change !== null).toBe(true);
      expectKeptIdentity(held, state);
    }
  }
  const mine = last ? pageAfter(run.pages.get(last)!, last, out.answers[0]).state : whole;
  run.pages.set(out.tag, deepFreeze(mine));
  run.tags.push(out.tag);
  return out;
}

const INCIDENTS = ['[{"id":1,"monitor_id":"m1","reason":"HTTP 503","resolved_at":null}]', "[]"];

describe.skipIf(!stateSteps)("the state's change answers, agent and page together", () => {
  let run: Run | null = null;
  afterEach(() => {
    run?.agent.close();
    run = null;
  });

  test.each(Array.from({ length: 12 }, (_, i) => i + 1))("random sequence %i", async (seed) => {
    const r = mulberry32(seed * 7919);
    run = await start();
    let service = Array.from({ length: 3 + Math.floor(r() * 8) }, () => newMonitor(r));
    await check(
      run,
      { workspace: '{"workspace":{"name":"Ops"}}', monitors: write(service, randomLayout(r), r), incidents: "[]" },
      service,
      r,
    );
    for (let k = 0; k < 25; k++) {
      service = mutate(service, r);
      const step: Step = { monitors: write(service, randomLayout(r), r), incidents: pick(r, INCIDENTS) };
      if (r() < 0.15) step.workspace = write({ workspace: { name: pick(r, NAMES) } }, randomLayout(r), r);
      if (r() < 0.15) step.settings = { notify: r() < 0.5, start_with_windows: r() < 0.5 };
      if (r() < 0.1 && service.length) step.snooze = pick(r, service).id;
      if (r() < 0.1 && service.length) step.unsnooze = pick(r, service).id;
      if (r() < 0.1) delete step.monitors; // no poll: only the rest may change
      await check(run, step, step.monitors ? service : null, r);
    }
  });

  // The layouts that froze or misled the page's former hand-written parser:
  // the agent reads them by value, so a layout alone changes no monitor, and
  // a real change in that layout sends exactly the monitor that changed.
  const base = (): ServiceMonitor[] => [
    {
      id: "a",
      name: "Alpha",
      status: "up",
      paused: false,
      maintenance: false,
      recent: [{ checked_at: "2026-03-01T10:00:00Z", up: true, latency_ms: 80 }],
    },
    {
      id: "b",
      name: '},{"id":"x"}',
      status: "down",
      paused: false,
      maintenance: false,
      recent: [{ checked_at: "2026-03-01T10:00:00Z", up: false, latency_ms: 0 }],
      note: '{"recent":[]}',
    },
    {
      id: "c",
      name: "Gamma 東京 🚀",
      status: "up",
      paused: false,
      maintenance: false,
      recent: [],
      data: null,
      checks: [
        {
          steps: [
            { name: "login", ok: true },
            { name: "cart", ok: false },
          ],
        },
      ],
    },
  ];
  const layouts: [string, Layout][] = [
    ["a comma and blank between monitors", { ...COMPACT, gap: " " }],
    ["keys in alphabetical order", { ...COMPACT, order: "alpha" }],
    ["keys in reverse order", { ...COMPACT, order: "reverse" }],
    ["pretty-printed", { ...COMPACT, gap: "pretty" }],
    ["every character beyond ASCII escaped, and slashes", { ...COMPACT, escapeNonAscii: true, escapeSlash: true }],
    ["repeated keys (the last counts)", { ...COMPACT, repeatKeys: true }],
  ];
  test.each(layouts)("a service that writes %s", async (_, layout) => {
    const r = mulberry32(42);
    run = await start();
    const service = base();
    await check(run, { monitors: write(service, COMPACT, r), incidents: "[]" }, service, r);
    const again = await check(run, { monitors: write(service, layout, r), incidents: "[]" }, service, r);
    // Polled within the same second, the state may be the very same (304).
    const first = (again.answers[0].status === 304 ? {} : JSON.parse(again.answers[0].body)) as StateChange;
    expect(first.monitors).toBeUndefined();

    // The first check moves on (a check added at the end, the oldest dropped) in that layout.
    const moved = base();
    moved[0].recent = [{ checked_at: "2026-03-01T10:01:00Z", up: true, latency_ms: 90 }];
    const out = await check(run, { monitors: write(moved, layout, r), incidents: "[]" }, moved, r);
    const change = JSON.parse(out.answers[0].body) as StateChange;
    expect(change.monitors?.changed?.map((m) => m.id)).toEqual(["a"]);
    expect(change.monitors?.removed).toEqual([]);
    expect(change.monitors?.order).toBeUndefined();
  });

  test("a monitor that goes, comes back and moves is sent with the order; paused never counts as down", async () => {
    const r = mulberry32(7);
    run = await start();
    const [a, b, c] = base();
    await check(run, { monitors: write([a, b, c], COMPACT, r), incidents: "[]" }, [a, b, c], r);
    const out = await check(run, { monitors: write([c, a], COMPACT, r), incidents: "[]" }, [c, a], r);
    const gone = JSON.parse(out.answers[0].body) as StateChange;
    expect(gone.monitors).toEqual({ changed: [], removed: ["b"], order: ["c", "a"] });
    const pausedB = { ...b, paused: true };
    const back = await check(
      run,
      { monitors: write([pausedB, c, a], COMPACT, r), incidents: "[]" },
      [pausedB, c, a],
      r,
    );
    const change = JSON.parse(back.answers[0].body) as StateChange;
    expect(change.monitors?.changed).toEqual([{ ...pausedB, down: false }]);
    expect(change.monitors?.order).toEqual(["b", "c", "a"]);
  });
});

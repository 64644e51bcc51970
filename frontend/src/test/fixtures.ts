// Test fixtures shared by the dashboard's tests: a stand-in for fetch and
// small records (monitors, checks, whole states signed in and out).
import { vi } from "vitest";
import type { Check, Monitor, State } from "../lib";

export interface Call {
  method: string;
  path: string;
  body: unknown;
}

type Answer =
  | { status?: number; body?: unknown }
  | (() => { status?: number; body?: unknown } | Promise<{ status?: number; body?: unknown }>);

/**
 * Replaces fetch with a table of answers keyed "METHOD /path" (first match of
 * a key, else of a key ending in "*" as a prefix). Unknown requests get 404.
 */
export function stubFetch(routes: Record<string, Answer>) {
  const calls: Call[] = [];
  const fn = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = String(input);
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    calls.push({ method, path, body });
    const key = `${method} ${path}`;
    let answer = routes[key];
    if (!answer) {
      const prefix = Object.keys(routes).find((k) => k.endsWith("*") && key.startsWith(k.slice(0, -1)));
      if (prefix) answer = routes[prefix];
    }
    const a = typeof answer === "function" ? await answer() : (answer ?? { status: 404, body: { error: "Not found" } });
    const status = a.status ?? 200;
    return new Response(status === 204 ? null : JSON.stringify(a.body ?? {}), { status });
  });
  vi.stubGlobal("fetch", fn);
  return calls;
}

let n = 0;
/** A monitor of the state; "down" is set as the agent sets it unless given. */
export function monitor(over: Partial<Monitor> = {}): Monitor {
  n++;
  const m: Monitor = {
    id: `m${n}`,
    name: `Monitor ${n}`,
    type: "http",
    url: "https://example.com",
    status: "up",
    paused: false,
    maintenance: false,
    interval_sec: 60,
    last_latency_ms: 120,
    uptime_24h: 99.5,
    recent: [],
    ...over,
  };
  if (over.down === undefined) m.down = m.status === "down" && !m.paused && !m.maintenance;
  return m;
}

export function checks(n: number, up = true): Check[] {
  const t0 = Date.parse("2026-03-01T10:00:00Z");
  return Array.from({ length: n }, (_, i) => ({
    checked_at: new Date(t0 + i * 60_000).toISOString(),
    up,
    latency_ms: 100 + i,
  }));
}

export function state(
  over: { monitors?: Monitor[] | null; canWrite?: boolean; signedIn?: boolean; data?: Partial<State["data"]> } = {},
): State {
  return {
    account: { signed_in: over.signedIn ?? true, can_write: over.canWrite ?? true, workspace_id: "w1" },
    login: { status: "" },
    data: {
      monitors: over.monitors === undefined ? [] : over.monitors,
      fetched_at: "2026-03-01T10:00:00Z",
      ...over.data,
    },
    settings: { notify: true, start_with_windows: false },
    nav: { seq: 0 },
    site: "http://127.0.0.1:8080",
    version: "0.4.0",
  };
}

/** A signed-in state with a workspace, for tests. */
export function signedInState(over: Partial<State> = {}): State {
  return {
    account: { signed_in: true, can_write: true, workspace_id: "ws_1" },
    login: { status: "" },
    data: {
      workspace: {
        workspace: { name: "Acme Operations" },
        plan: {
          max_monitors: 20,
          min_interval_sec: 60,
          heartbeat_monitors: true,
          choose_region: true,
          slow_alerts: true,
          multi_step_checks: true,
        },
      },
      monitors: [],
      incidents: [
        { id: 1, monitor_name: "API", reason: "timeout", started_at: "2026-01-01T10:00:00Z" },
        {
          id: 2,
          monitor_name: "Web",
          reason: "HTTP 500",
          started_at: "2026-01-01T09:00:00Z",
          resolved_at: "2026-01-01T09:05:00Z",
        },
        { id: 3, monitor_name: "DB", reason: "refused", started_at: "2026-01-01T08:00:00Z", resolved_at: null },
      ],
    },
    settings: { start_with_windows: true, notify: true },
    nav: { seq: 0 },
    site: "https://tarnwick.example",
    version: "0.4.0",
    ...over,
  };
}

export function signedOutState(login: State["login"] = { status: "" }, site = "http://127.0.0.1:8443"): State {
  return {
    account: { signed_in: false, can_write: false },
    login,
    data: {},
    settings: { start_with_windows: true, notify: true },
    nav: { seq: 0 },
    site,
    version: "0.4.0",
  };
}

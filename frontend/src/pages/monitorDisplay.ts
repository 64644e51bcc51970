// Display helpers shared by the overview, the monitor page and the tray view.

export type DisplayStatus = "up" | "down" | "pending" | "paused" | "maintenance" | (string & {});

export interface StatusLike {
  status?: string | null;
  paused?: boolean | null;
  maintenance?: boolean | null;
  /** The agent's verdict, carried by each monitor of the state. */
  down?: boolean | null;
}

/**
 * Whether a monitor of the state counts as down: the agent decides it (the
 * same rule as the tray icon and the notifications) and the page only reads
 * it, so the overview, the tray view and the headline can never disagree with
 * the tray.
 */
export function isDown(m: StatusLike): boolean {
  return m.down === true;
}

export function displayStatus(m: StatusLike): DisplayStatus {
  if (m.paused) return "paused";
  if (m.maintenance) return "maintenance";
  return m.status ?? "pending";
}

export function typeBadge(type: string | null | undefined): string | null {
  switch (type) {
    case "http":
    case undefined:
    case null:
    case "":
      return null;
    case "heartbeat":
      return "Heartbeat";
    case "ping":
      return "Ping";
    case "service":
      return "Service";
    default:
      return type.toUpperCase();
  }
}

export interface TargetLike {
  type?: string | null;
  url?: string | null;
  interval_sec?: number | null;
}

/** The monitor's target as shown under its name. */
export function monitorTarget(m: TargetLike, formatInterval: (sec: number) => string): string {
  if (m.type === "heartbeat") return `Expects a ping every ${formatInterval(m.interval_sec ?? 0)}`;
  return (m.url ?? "").replace(/^(tcp|udp):\/\//i, "");
}

const collator = new Intl.Collator();

// Comparing names through the collator was most of the cost of sorting a
// thousand monitors on every change, and names seldom change: each name's
// place in collation order is kept, and the sort compares those numbers.
let nameRanks = new Map<string, number>();

function ranksFor(names: readonly string[]): Map<string, number> {
  if (names.every((n) => nameRanks.has(n))) return nameRanks;
  const sorted = [...new Set(names)].sort(collator.compare);
  const ranks = new Map<string, number>();
  sorted.forEach((n, k) => {
    // Names the collator holds equal share a place.
    const same = k > 0 && collator.compare(sorted[k - 1], n) === 0;
    ranks.set(n, same ? ranks.get(sorted[k - 1])! : k);
  });
  nameRanks = ranks;
  return ranks;
}

type Sortable = StatusLike & { name?: string | null };

// The positions of `monitors` in display order.
function displayOrder(monitors: readonly Sortable[]): number[] {
  const ranks = ranksFor(monitors.map((m) => m.name ?? ""));
  return monitors
    .map((m, i) => ({ i, down: isDown(m), rank: ranks.get(m.name ?? "")! }))
    .sort((a, b) => {
      if (a.down !== b.down) return a.down ? -1 : 1;
      return a.rank - b.rank || a.i - b.i;
    })
    .map((e) => e.i);
}

/** Down monitors first, then the rest; by name within each group. Stable. */
export function sortMonitors<T extends Sortable>(monitors: readonly T[]): T[] {
  return displayOrder(monitors).map((i) => monitors[i]);
}

/**
 * sortMonitors for a list read again on every poll. The order depends only on
 * each position's name and whether it is down, which seldom change between
 * two polls: while they stay, the last order is applied to the new list
 * instead of sorting it again.
 */
export function createMonitorSorter<T extends Sortable>(): (monitors: readonly T[]) => T[] {
  let last: readonly T[] = [];
  let order: number[] = [];
  const sameOrder = (monitors: readonly T[]) =>
    monitors.length === last.length &&
    monitors.every(
      (m, i) => m === last[i] || ((m.name ?? "") === (last[i].name ?? "") && isDown(m) === isDown(last[i])),
    );
  return (monitors) => {
    if (!sameOrder(monitors)) order = displayOrder(monitors);
    last = monitors;
    return order.map((i) => monitors[i]);
  };
}

export interface CheckLike {
  checked_at: string;
  up: boolean;
  latency_ms?: number | null;
  error?: string | null;
  status_code?: number | null;
}

/** Slots of a check strip: empty slots first, the newest check at the right end. */
export function checkSlots<C>(recent: readonly C[] | null | undefined, count: number): (C | null)[] {
  const list = recent ?? [];
  const taken = count > 0 ? list.slice(-count) : [];
  const empty: null[] = new Array(Math.max(0, count - taken.length)).fill(null);
  return [...empty, ...taken];
}

export function checkStripLabel(slots: readonly (CheckLike | null)[]): string {
  let up = 0;
  let down = 0;
  for (const s of slots) {
    if (!s) continue;
    if (s.up) up++;
    else down++;
  }
  return `Last ${up + down} checks: ${up} up, ${down} down`;
}

/** Tooltip of one check; `when` is the formatted check time. */
export function checkTooltip(c: CheckLike, when: string): string {
  return c.up ? `${when}: Up · ${c.latency_ms ?? 0} ms` : `${when}: Down · ${c.error || "no response"}`;
}

/** Mean of the known 24-hour uptimes, or null when none is known. */
export function averageUptime(monitors: readonly { uptime_24h?: number | null }[]): number | null {
  let sum = 0;
  let n = 0;
  for (const m of monitors) {
    if (typeof m.uptime_24h === "number" && Number.isFinite(m.uptime_24h)) {
      sum += m.uptime_24h;
      n++;
    }
  }
  return n ? sum / n : null;
}

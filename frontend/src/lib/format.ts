// Texts for times, durations, percentages, latencies and intervals.
// Locale-dependent forms follow the browser's locale.

export type Timestamp = string | number | Date;

function toDate(ts: Timestamp | null | undefined): Date | null {
  if (ts === null || ts === undefined || ts === "") return null;
  const d = ts instanceof Date ? ts : new Date(ts);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Building a locale formatter costs far more than using one, and the overview
// formats a time for each card it draws: the formatters are made once.
let clock: Intl.DateTimeFormat | null = null;
let dayAndClock: Intl.DateTimeFormat | null = null;

/** Local time of day, two-digit hour and minute. */
export function formatClock(ts: Timestamp | null | undefined): string {
  const d = toDate(ts);
  if (!d) return "—";
  clock ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  return clock.format(d);
}

/** "Today 14:05" for today's local date, else day, short month and time. */
export function formatWhen(ts: Timestamp | null | undefined, now: Date = new Date()): string {
  const d = toDate(ts);
  if (!d) return "—";
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
    return `Today ${formatClock(d)}`;
  }
  dayAndClock ??= new Intl.DateTimeFormat(undefined, {
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
  return dayAndClock.format(d);
}

/** "59 s", "5 min", "47 h 59 min", "2 days". */
export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 48) return `${h} h ${m % 60} min`;
  return `${Math.floor(h / 24)} days`;
}

/** "99.99%" (cut, not rounded), "100%", or "—" when absent. */
export function formatUptime(pct: number | null | undefined): string {
  if (pct === null || pct === undefined || Number.isNaN(pct)) return "—";
  if (pct >= 100) return "100%";
  // Cut through the decimal text so that binary fractions cannot round 99.999 up
  // or 0.29 down.
  const text = pct.toFixed(8);
  const dot = text.indexOf(".");
  return `${text.slice(0, dot + 3)}%`;
}

/** "999 ms", "1.3 s", or "–" when absent. */
export function formatLatency(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || Number.isNaN(ms)) return "–";
  if (ms < 1000) return `${ms} ms`;
  return `${(Math.round(ms / 100) / 10).toFixed(1)} s`;
}

function trimmed(n: number): string {
  return String(Number(n.toFixed(2)));
}

/** "30 s", "1.5 min", "5 min", "24 h". */
export function formatInterval(sec: number): string {
  if (sec < 60) return `${sec} s`;
  if (sec < 3600) return `${trimmed(sec / 60)} min`;
  return `${trimmed(sec / 3600)} h`;
}

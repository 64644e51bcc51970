import { formatClock } from "../lib";

// formatClock builds a new locale formatter on each call; the overview calls it
// for every card on every change, which costs half a second a poll at a
// thousand monitors. This is the same text from one shared formatter.
let shared: Intl.DateTimeFormat | null = null;

export function clockText(ts: string | null | undefined): string {
  if (!ts) return formatClock(ts);
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return formatClock(ts);
  shared ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  return shared.format(d);
}

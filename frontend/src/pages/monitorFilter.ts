import { formatInterval, type Monitor } from "../lib";
import { displayStatus, monitorTarget } from "./monitorDisplay";

/** The overview's filter: text to find in the name or target, and the statuses to show (none: all). */
export interface MonitorFilter {
  text: string;
  statuses: readonly string[];
}

export const NO_FILTER: MonitorFilter = { text: "", statuses: [] };

export const FILTER_STATUSES = [
  { value: "down", label: "Down" },
  { value: "up", label: "Up" },
  { value: "paused", label: "Paused" },
  { value: "maintenance", label: "Maintenance" },
] as const;

export function filterActive(f: MonitorFilter): boolean {
  return f.text.trim() !== "" || f.statuses.length > 0;
}

/** The monitors that pass the filter, in their given order. */
export function filterMonitors(monitors: readonly Monitor[], f: MonitorFilter): readonly Monitor[] {
  if (!filterActive(f)) return monitors;
  const words = f.text.trim().toLocaleLowerCase().split(/\s+/).filter(Boolean);
  return monitors.filter((m) => {
    if (f.statuses.length > 0 && !f.statuses.includes(displayStatus(m))) return false;
    if (words.length === 0) return true;
    const hay = `${m.name ?? ""}\n${monitorTarget(m, formatInterval)}`.toLocaleLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

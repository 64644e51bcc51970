import { isDown, type StatusLike } from "./monitorDisplay";

export function downCount(monitors: readonly StatusLike[] | null | undefined): number {
  let n = 0;
  for (const m of monitors ?? []) if (isDown(m)) n++;
  return n;
}

export function trayHeadline(signedIn: boolean, monitors: readonly StatusLike[] | null | undefined): string {
  if (!signedIn) return "You're signed out";
  if (!monitors) return "Loading…";
  if (monitors.length === 0) return "No monitors yet";
  const down = downCount(monitors);
  if (down === 1) return "1 monitor is down";
  if (down > 1) return `${down} monitors are down`;
  return "All monitors are up";
}

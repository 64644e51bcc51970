import { memo } from "react";
import { formatWhen } from "../lib";
import { checkSlots, checkStripLabel, checkTooltip, type CheckLike } from "./monitorDisplay";

// 2 px white at 35%, then 3 px clear, at 45 degrees.
const STRIPES =
  "repeating-linear-gradient(45deg, rgb(255 255 255 / 0.35) 0 2px, transparent 2px 5px)";

function CheckStripInner({ recent, slots = 40 }: { recent: readonly CheckLike[] | null | undefined; slots?: number }) {
  const cells = checkSlots(recent, slots);
  return (
    <div role="img" aria-label={checkStripLabel(cells)} className="flex h-6 gap-[2px]">
      {cells.map((c, i) =>
        c === null ? (
          <div key={i} className="min-w-[2px] flex-1 rounded-[2px] bg-muted" />
        ) : (
          <div
            key={i}
            title={checkTooltip(c, formatWhen(c.checked_at))}
            className={`min-w-[2px] flex-1 rounded-[2px] ${c.up ? "bg-status-up" : "bg-status-down"}`}
            style={c.up ? undefined : { backgroundImage: STRIPES }}
          />
        ),
      )}
    </div>
  );
}

/** Same checks (by count and newest time) draw the same strip, so polls skip it. */
function sameChecks(
  a: { recent: readonly CheckLike[] | null | undefined; slots?: number },
  b: { recent: readonly CheckLike[] | null | undefined; slots?: number },
): boolean {
  if (a.slots !== b.slots) return false;
  if (a.recent === b.recent) return true;
  const x = a.recent ?? [];
  const y = b.recent ?? [];
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    const p = x[i];
    const q = y[i];
    if (p.checked_at !== q.checked_at || p.up !== q.up || p.latency_ms !== q.latency_ms || p.error !== q.error)
      return false;
  }
  return true;
}

export const CheckStrip = memo(CheckStripInner, sameChecks);

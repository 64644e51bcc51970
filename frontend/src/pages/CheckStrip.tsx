import { memo, useId, useState, type KeyboardEvent, type PointerEvent } from "react";
import { formatWhen } from "../lib";
import { checkSlots, checkStripLabel, checkTooltip, type CheckLike } from "./monitorDisplay";
import { stepIndex } from "../ui";

// 2 px white at 35%, then 3 px clear, at 45 degrees.
const STRIPES = "repeating-linear-gradient(45deg, rgb(255 255 255 / 0.35) 0 2px, transparent 2px 5px)";

interface CheckStripProps {
  recent: readonly CheckLike[] | null | undefined;
  slots?: number;
  /**
   * Reachable by keyboard: focus shows the newest check's tooltip and the
   * arrow keys step through the checks. Off on the overview, where a thousand
   * strips would be a thousand tab stops; its label already sums them up.
   */
  focusable?: boolean;
}

function CheckStripInner({ recent, slots = 40, focusable = false }: CheckStripProps) {
  const tipId = useId();
  const [cursor, setCursor] = useState<number | null>(null);
  const cells = checkSlots(recent, slots);
  // Slots are keyed by their check, so a new check moves one slot rather than
  // touching all of them.
  const seen = new Map<string, number>();
  const keys = cells.map((c, i) => {
    if (!c) return `empty-${i}`;
    const n = seen.get(c.checked_at) ?? 0;
    seen.set(c.checked_at, n + 1);
    return n ? `${c.checked_at}#${n}` : c.checked_at;
  });

  // A slot's tooltip is written when the pointer first reaches it: formatting
  // every check's time up front costs seconds on a page of a thousand strips.
  // A written tooltip stays with its check as the check moves left.
  const onPointerOver = (e: PointerEvent<HTMLDivElement>) => {
    const el = e.target as HTMLElement;
    const key = el.dataset.check;
    if (key === undefined || el.title) return;
    const i = keys.indexOf(key);
    const c = i >= 0 ? cells[i] : null;
    if (c) el.title = checkTooltip(c, formatWhen(c.checked_at));
  };

  const first = cells.findIndex((c) => c !== null);
  const last = cells.length - 1;
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (first < 0) return;
    const at = cursor ?? last;
    const next = stepIndex(e.key, at, first, last, { clearOnEscape: true });
    if (next === undefined) return;
    e.preventDefault();
    setCursor(next);
  };
  const shown = cursor !== null ? cells[cursor] : null;

  const strip = (
    <div
      role="img"
      aria-label={checkStripLabel(cells)}
      className={`flex h-6 gap-[2px] ${focusable ? "rounded-[2px] outline-none focus-visible:ring-[3px] focus-visible:ring-ring" : ""}`}
      onPointerOver={onPointerOver}
      {...(focusable && {
        tabIndex: 0,
        "aria-describedby": shown ? tipId : undefined,
        onFocus: () => setCursor((c) => c ?? (first < 0 ? null : last)),
        onBlur: () => setCursor(null),
        onKeyDown: onKey,
      })}
    >
      {cells.map((c, i) =>
        c === null ? (
          <div key={keys[i]} className="min-w-[2px] flex-1 rounded-[2px] bg-muted" />
        ) : (
          <div
            key={keys[i]}
            data-check={keys[i]}
            className={`min-w-[2px] flex-1 rounded-[2px] ${c.up ? "bg-status-up" : "bg-status-down"} ${i === cursor ? "outline-2 outline-offset-1 outline-foreground" : ""}`}
            style={c.up ? undefined : { backgroundImage: STRIPES }}
          />
        ),
      )}
    </div>
  );
  if (!focusable) return strip;
  return (
    <div className="relative">
      {strip}
      {shown && (
        <div
          id={tipId}
          role="tooltip"
          className="pointer-events-none absolute top-full right-0 z-10 mt-1 rounded-lg border border-border bg-popover px-2.5 py-1.5 text-xs shadow-sm"
        >
          {checkTooltip(shown, formatWhen(shown.checked_at))}
        </div>
      )}
    </div>
  );
}

/** Same checks draw the same strip, so polls that bring nothing new skip it. */
function sameChecks(a: CheckStripProps, b: CheckStripProps): boolean {
  if (a.slots !== b.slots || a.focusable !== b.focusable) return false;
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

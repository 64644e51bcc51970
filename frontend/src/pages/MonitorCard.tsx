import { memo } from "react";
import { Pause, Play, RefreshCw } from "lucide-react";
import { CheckStrip } from "./CheckStrip";
import { formatClock, formatInterval, formatUptime, type Monitor } from "../lib";
import { latencyText } from "./latency";
import { Button } from "../ui";
import { displayStatus, isDown, monitorTarget, typeBadge } from "./monitorDisplay";
import { StatusBadge } from "./StatusBadge";
import { SnoozeControl } from "./Snooze";

export interface MonitorCardProps {
  monitor: Monitor;
  canWrite: boolean;
  busy: boolean;
  onOpen: (id: string) => void;
  onCheck: (m: Monitor) => void;
  onTogglePause: (m: Monitor) => void;
}

export function TypeBadge({ type }: { type: string }) {
  const badge = typeBadge(type);
  if (!badge) return null;
  return (
    <span className="shrink-0 rounded border border-border px-1 text-[10px] leading-4 font-medium tracking-wide uppercase">
      {badge}
    </span>
  );
}

function MonitorCardInner({ monitor: m, canWrite, busy, onOpen, onCheck, onTogglePause }: MonitorCardProps) {
  const status = displayStatus(m);
  const down = isDown(m);
  const heartbeat = m.type === "heartbeat";
  return (
    // Off-screen cards skip layout and paint; a long list stays quick to scroll and update.
    <article
      className="rounded-xl border border-border bg-card p-4 [contain-intrinsic-size:auto_9.5rem] [content-visibility:auto]"
      aria-label={m.name}
      data-monitor-id={m.id}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <button
            type="button"
            onClick={() => onOpen(m.id)}
            className="text-left font-medium break-words hover:underline"
          >
            {m.name}
          </button>
          <div className="mt-0.5 flex min-w-0 items-center gap-1.5 text-sm text-muted-foreground">
            <TypeBadge type={m.type} />
            <span className="truncate">{monitorTarget(m, formatInterval)}</span>
          </div>
        </div>
        <StatusBadge status={status} />
      </div>
      <div className="mt-3">
        <CheckStrip recent={m.recent ?? []} slots={40} />
      </div>
      <div className="mt-3 flex flex-wrap items-center gap-x-4 gap-y-1 text-sm">
        <span>
          <span className="text-muted-foreground">Uptime · 24h </span>
          <span className="tabular-nums">{formatUptime(m.uptime_24h)}</span>
        </span>
        {!heartbeat && (
          <span>
            <span className="text-muted-foreground">Response </span>
            <span className="tabular-nums">{down ? "—" : latencyText(m.last_latency_ms)}</span>
          </span>
        )}
        {m.last_checked_at && <span className="text-muted-foreground">Checked {formatClock(m.last_checked_at)}</span>}
        {down && m.last_error && (
          <span className="min-w-0 break-words text-status-down-foreground">{m.last_error}</span>
        )}
        <span className="ml-auto flex flex-wrap items-center gap-1">
          {/* Snoozing is this PC's own business: read-only accounts get it too. */}
          <SnoozeControl monitorId={m.id} name={m.name} down={down} />
          {canWrite && (
            <>
              <Button variant="ghost" size="sm" disabled={busy || m.paused || heartbeat} onClick={() => onCheck(m)}>
                <RefreshCw aria-hidden className={busy ? "animate-spin" : undefined} />
                Check now
                {/* Every card has these buttons: the name says which monitor. */}
                <span className="sr-only">, {m.name}</span>
              </Button>
              <Button variant="ghost" size="sm" disabled={busy} onClick={() => onTogglePause(m)}>
                {m.paused ? <Play aria-hidden /> : <Pause aria-hidden />}
                {m.paused ? "Resume" : "Pause"}
                <span className="sr-only">, {m.name}</span>
              </Button>
            </>
          )}
        </span>
      </div>
    </article>
  );
}

const FIELDS = [
  "id",
  "name",
  "type",
  "url",
  "status",
  "paused",
  "maintenance",
  "interval_sec",
  "uptime_24h",
  "last_latency_ms",
  "last_checked_at",
  "last_error",
] as const;

function sameCard(a: MonitorCardProps, b: MonitorCardProps): boolean {
  if (
    a.canWrite !== b.canWrite ||
    a.busy !== b.busy ||
    a.onOpen !== b.onOpen ||
    a.onCheck !== b.onCheck ||
    a.onTogglePause !== b.onTogglePause
  )
    return false;
  if (a.monitor === b.monitor) return true;
  for (const f of FIELDS) if (a.monitor[f] !== b.monitor[f]) return false;
  // The strip compares its checks itself; only a change of the list's identity matters here.
  const ra = a.monitor.recent ?? [];
  const rb = b.monitor.recent ?? [];
  return (
    ra.length === rb.length &&
    ra[ra.length - 1]?.checked_at === rb[rb.length - 1]?.checked_at &&
    ra[0]?.checked_at === rb[0]?.checked_at
  );
}

/** A monitor on the overview; each poll redraws only the cards whose monitor changed. */
export const MonitorCard = memo(MonitorCardInner, sameCard);

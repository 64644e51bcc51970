import { formatDuration, formatWhen, type IncidentListItem } from "../lib";
import { StatusBadge } from "./StatusBadge";

export function spanMs(from: string, to: string): number {
  return Date.parse(to) - Date.parse(from);
}

/**
 * An incident in a list, as a button that opens it: in the workspace's list
 * the monitor's name over the latest news, in a monitor's own list only the
 * reason; at the right how long it lasted (or "Down") over when it started.
 */
export function IncidentRow({
  incident: inc,
  onOpen,
  ofMonitor = false,
}: {
  incident: IncidentListItem;
  onOpen: (id: number) => void;
  /** In a monitor's own list: the reason alone, the duration without "Down for". */
  ofMonitor?: boolean;
}) {
  const lasted = inc.resolved_at ? formatDuration(spanMs(inc.started_at, inc.resolved_at)) : null;
  return (
    <button
      type="button"
      onClick={() => onOpen(inc.id)}
      className={
        ofMonitor
          ? "flex w-full items-center justify-between gap-4 rounded-md py-2 text-left text-sm hover:bg-muted/50"
          : "flex w-full items-center justify-between gap-4 px-4 py-3 text-left hover:bg-muted/50"
      }
    >
      {ofMonitor ? (
        <span className="min-w-0 truncate text-muted-foreground">{inc.reason}</span>
      ) : (
        <span className="min-w-0">
          <span className="block font-medium break-words">{inc.monitor_name}</span>
          <span className="block text-sm break-words text-muted-foreground">{inc.latest_update || inc.reason}</span>
        </span>
      )}
      <span className={`flex shrink-0 flex-col items-end gap-0.5 ${ofMonitor ? "" : "text-sm"}`}>
        {lasted !== null ? (
          <span className="text-muted-foreground tabular-nums">{ofMonitor ? lasted : `Down for ${lasted}`}</span>
        ) : (
          <StatusBadge status="down" />
        )}
        <span className="text-xs text-muted-foreground">{formatWhen(inc.started_at)}</span>
      </span>
    </button>
  );
}

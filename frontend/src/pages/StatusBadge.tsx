import { Check, CircleDashed, Pause, Wrench, X, type LucideIcon } from "lucide-react";
import type { DisplayStatus } from "./monitorDisplay";

const LOOK: Record<string, { label: string; icon: LucideIcon; tone: string }> = {
  up: { label: "Up", icon: Check, tone: "bg-status-up/12 text-status-up-foreground" },
  down: { label: "Down", icon: X, tone: "bg-status-down/12 text-status-down-foreground" },
  pending: { label: "Pending", icon: CircleDashed, tone: "bg-muted text-muted-foreground" },
  paused: { label: "Paused", icon: Pause, tone: "bg-muted text-muted-foreground" },
  maintenance: {
    label: "Maintenance",
    icon: Wrench,
    tone: "bg-info/15 text-info-foreground",
  },
};

/** Label for a status the dashboard does not know: the value itself, capitalised. */
function unknownLabel(status: string): string {
  return status ? status[0].toUpperCase() + status.slice(1) : "Unknown";
}

/** The pill of a display status; `large` is for a page title. */
export function StatusBadge({ status, large = false }: { status: DisplayStatus; large?: boolean }) {
  const look = LOOK[status] ?? {
    label: unknownLabel(status),
    icon: CircleDashed,
    tone: "bg-muted text-muted-foreground",
  };
  const Icon = look.icon;
  return (
    <span
      className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 font-medium whitespace-nowrap ${large ? "text-sm" : "text-xs"} ${look.tone}`}
    >
      <Icon aria-hidden className="size-3" strokeWidth={2.5} />
      {look.label}
    </span>
  );
}

import type { ReactNode } from "react";
import { cn } from "../lib";

export interface StatTileProps {
  label: ReactNode;
  value: ReactNode;
  /** A badge beside the value. */
  badge?: ReactNode;
  foot?: ReactNode;
  className?: string;
  /** Classes for the value, e.g. a status text colour. */
  valueClassName?: string;
}

export function StatTile({ label, value, badge, foot, className, valueClassName }: StatTileProps) {
  return (
    <div className={cn("rounded-xl border bg-card px-4 py-3.5", className)}>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="mt-1 flex flex-wrap items-center gap-2">
        <span className={cn("text-2xl font-semibold tabular-nums", valueClassName)}>{value}</span>
        {badge}
      </div>
      {foot != null && foot !== "" && <div className="mt-1 text-xs text-muted-foreground">{foot}</div>}
    </div>
  );
}

/** The grid that tiles stand in: two columns, four on wide windows. */
export function StatGrid({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn("grid grid-cols-2 gap-3 lg:grid-cols-4", className)}>{children}</div>;
}

import type { ReactNode } from "react";

/** A neutral pill (muted background, muted text). */
export function Pill({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <span
      className={`inline-flex shrink-0 items-center rounded-full bg-muted px-2 py-0.5 text-xs font-medium whitespace-nowrap text-muted-foreground ${className}`}
    >
      {children}
    </span>
  );
}

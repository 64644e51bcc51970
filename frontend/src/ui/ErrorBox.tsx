import type { ReactNode } from "react";
import { cn } from "../lib";

export interface ErrorBoxProps {
  children: ReactNode;
  /** An icon before the text. */
  icon?: ReactNode;
  /** "alert" (the default) for a failure the user has just met; null for a standing notice. */
  role?: "alert" | null;
  id?: string;
  className?: string;
}

/** An error message box: the destructive tint and text. */
export function ErrorBox({ children, icon, role = "alert", id, className }: ErrorBoxProps) {
  return (
    <div
      id={id}
      role={role ?? undefined}
      className={cn(
        "rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive",
        icon != null && "flex items-start gap-2",
        className,
      )}
    >
      {icon}
      {icon != null ? <span>{children}</span> : children}
    </div>
  );
}

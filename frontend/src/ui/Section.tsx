import type { HTMLAttributes, ReactNode } from "react";
import { cn } from "../lib";

export interface SectionProps extends Omit<HTMLAttributes<HTMLElement>, "title"> {
  title?: ReactNode;
  actions?: ReactNode;
  /** Classes for the content under the title row. */
  contentClassName?: string;
}

/** A bordered card with an optional title (h2) and actions above its content. */
export function Section({ title, actions, children, className, contentClassName, ...rest }: SectionProps) {
  return (
    <section className={cn("rounded-xl border bg-card text-foreground", className)} {...rest}>
      {(title != null || actions != null) && (
        <div className="flex flex-wrap items-center justify-between gap-2 px-5 pt-4">
          {title != null && <h2 className="text-base font-semibold">{title}</h2>}
          {actions != null && <div className="ml-auto flex flex-wrap items-center gap-2">{actions}</div>}
        </div>
      )}
      <div className={cn("p-5", (title != null || actions != null) && "pt-3", contentClassName)}>{children}</div>
    </section>
  );
}

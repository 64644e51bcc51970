// Marks of the plan: the "BIRCH+" badge, the upgrade link and small shared pieces.
import { useId, type ReactNode } from "react";
import { Lock } from "lucide-react";
import { cn, localApi } from "../lib";

export const BILLING_PATH = "/app/settings/billing";

export function PlanBadge({ className }: { className?: string }) {
  return (
    <span
      className={cn(
        "inline-flex items-center rounded-full border border-info/30 px-1.5 py-px text-[10px] leading-none font-semibold text-info-foreground",
        className,
      )}
    >
      BIRCH+
    </span>
  );
}

export interface UpgradeLinkProps {
  inline?: boolean;
  /** Told when the browser could not be asked to open the page. */
  onError?: (err: unknown) => void;
}

/** "Upgrade on the website": opens the billing page of the website. */
export function UpgradeLink({ inline, onError }: UpgradeLinkProps) {
  return (
    <button
      type="button"
      className={cn(
        "cursor-pointer font-medium text-info-foreground underline underline-offset-2 hover:decoration-2",
        !inline && "mt-2 text-sm",
      )}
      onClick={() => {
        localApi.open(BILLING_PATH).catch((err: unknown) => onError?.(err));
      }}
    >
      Upgrade on the website
    </button>
  );
}

/** A short piece of code inside running text. */
export function Code({ children }: { children: ReactNode }) {
  return (
    <code className="rounded bg-muted px-1 py-px font-mono text-[0.7rem] text-foreground select-text">{children}</code>
  );
}

export function Muted({ children, className }: { children: ReactNode; className?: string }) {
  return <p className={cn("text-xs text-muted-foreground", className)}>{children}</p>;
}

/** What the fields column shows for a type that the plan does not have. */
export function LockedType({ label, onError }: { label: string; onError?: (err: unknown) => void }) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed px-6 py-10 text-center">
      <Lock aria-hidden="true" className="size-5 text-muted-foreground" />
      <p className="text-sm font-medium">{label} monitors are part of the Birch and Crest plans</p>
      <p className="max-w-sm text-sm text-muted-foreground">
        Birch adds cron job monitoring, 1-minute checks and a year of uptime history, from $7 a month.
      </p>
      <UpgradeLink onError={onError} />
    </div>
  );
}

/** A labelled group of controls, looking like a Field. */
export function GroupField({
  label,
  hint,
  children,
  className,
}: {
  label: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  const hintId = useId();
  return (
    <fieldset
      aria-describedby={hint != null ? hintId : undefined}
      className={cn("flex min-w-0 flex-col gap-1.5", className)}
    >
      <legend className="mb-1.5 text-sm font-medium">{label}</legend>
      {children}
      {hint != null && (
        <p id={hintId} className="text-xs text-muted-foreground">
          {hint}
        </p>
      )}
    </fieldset>
  );
}

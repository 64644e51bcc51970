import { useId, type ReactNode } from "react";
import { cn } from "../lib";

export interface ToggleProps {
  label: ReactNode;
  description?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  id?: string;
  className?: string;
}

/** A clickable row with a switch at the right (a checkbox with the switch role). */
export function Toggle({ label, description, checked, onChange, disabled, id, className }: ToggleProps) {
  const auto = useId();
  const inputId = id ?? auto;
  const descId = `${inputId}-desc`;
  return (
    <label
      htmlFor={inputId}
      className={cn(
        "flex items-center justify-between gap-4 py-1",
        disabled ? "cursor-not-allowed opacity-60" : "cursor-pointer",
        className,
      )}
    >
      <span className="min-w-0">
        <span className="block text-sm font-medium">{label}</span>
        {description != null && (
          <span id={descId} className="mt-0.5 block text-sm text-muted-foreground">
            {description}
          </span>
        )}
      </span>
      <span className="relative inline-flex shrink-0">
        <input
          id={inputId}
          type="checkbox"
          role="switch"
          className="peer sr-only"
          checked={checked}
          disabled={disabled}
          aria-describedby={description != null ? descId : undefined}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span
          aria-hidden="true"
          className={cn(
            "flex h-[18.4px] w-8 items-center rounded-full bg-input p-px transition-colors",
            "peer-checked:bg-primary peer-focus-visible:ring-[3px] peer-focus-visible:ring-ring",
            "peer-checked:[&>span]:translate-x-[14px] dark:[&>span]:bg-foreground dark:peer-checked:[&>span]:bg-primary-foreground",
          )}
        >
          <span className="block size-4 rounded-full bg-background shadow-sm transition-transform" />
        </span>
      </span>
    </label>
  );
}

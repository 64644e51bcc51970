import { createContext, useContext, useRef } from "react";
import { BellOff } from "lucide-react";
import { formatClock, localApi, type Reload, type Snooze } from "../lib";
import { Button, Menu, useAction, useFocusOnChange, type ButtonVariant } from "../ui";

/** The agent's snoozes and the state reload, for the controls on cards and pages. */
export interface SnoozeInfo {
  snoozes: Record<string, Snooze>;
  reload: Reload;
}
export const SnoozeContext = createContext<SnoozeInfo | null>(null);

/** Tomorrow at 9:00 local time. */
export function tomorrowAt9(now: Date): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9, 0, 0, 0);
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "Snoozed until 3:40 PM" today, with the weekday on another day; "Snoozed until it's back up". */
export function snoozeText(s: Snooze, now: Date = new Date()): string {
  if (!s.until) return "Snoozed until it's back up";
  const d = new Date(s.until);
  if (Number.isNaN(d.getTime())) return "Snoozed";
  if (sameDay(d, now)) return `Snoozed until ${formatClock(d)}`;
  return `Snoozed until ${d.toLocaleDateString(undefined, { weekday: "short" })} ${formatClock(d)}`;
}

export interface SnoozeControlProps {
  monitorId: string;
  name: string;
  /** "Until it comes back up" only makes sense while the monitor is down. */
  down: boolean;
  variant?: ButtonVariant;
  size?: "sm" | "default";
}

/**
 * The monitor's snooze: "Snoozed until …" with "Unsnooze" while one is in
 * force, else the "Snooze notifications" menu. Nothing outside a SnoozeContext.
 */
export function SnoozeControl({ monitorId, name, down, variant = "ghost", size = "sm" }: SnoozeControlProps) {
  const info = useContext(SnoozeContext);
  const action = useAction();
  const error = action.error;
  const current = info?.snoozes[monitorId];
  // Snoozing swaps the menu for "Unsnooze" and back: focus follows to the control that took its place.
  const wrapper = useRef<HTMLSpanElement>(null);
  const swapped = useFocusOnChange<HTMLButtonElement>(!!current, wrapper);
  if (!info) return null;

  const run = async (call: () => Promise<void>) => {
    await action.run(true, call);
    await info.reload();
  };
  const until = (t: Date) => void run(() => localApi.snooze(monitorId, { until: t.toISOString() }));
  const hours = (h: number) => until(new Date(Date.now() + h * 3600_000));

  const failure = error && (
    <span role="alert" className="text-sm text-destructive">
      {error}
    </span>
  );
  if (current) {
    return (
      <span ref={wrapper} className="inline-flex flex-wrap items-center gap-1.5 text-sm">
        <span className="text-muted-foreground">{snoozeText(current)}</span>
        <Button
          ref={swapped}
          variant={variant}
          size={size}
          onClick={() => void run(() => localApi.unsnooze(monitorId))}
        >
          Unsnooze
          <span className="sr-only">, {name}</span>
        </Button>
        {failure}
      </span>
    );
  }
  const tomorrow = tomorrowAt9(new Date());
  return (
    <span ref={wrapper} className="inline-flex flex-wrap items-center gap-1.5">
      <Menu
        ref={swapped}
        variant={variant}
        size={size}
        ariaLabel={`Snooze notifications, ${name}`}
        label={
          <>
            <BellOff aria-hidden />
            Snooze notifications
          </>
        }
        items={[
          { label: "1 hour", onSelect: () => hours(1) },
          { label: "4 hours", onSelect: () => hours(4) },
          { label: `Until tomorrow ${formatClock(tomorrow)}`, onSelect: () => until(tomorrowAt9(new Date())) },
          {
            label: "Until it comes back up",
            disabled: !down,
            onSelect: () => void run(() => localApi.snooze(monitorId, { until_up: true })),
          },
        ]}
      />
      {failure}
    </span>
  );
}

// The slow-response warning: a p95 threshold over a window of checks.
import { useId } from "react";
import { CheckboxRow, Field, Input, Select } from "../ui";
import { formatInterval } from "../lib";
import { slowWindowChoices, withCurrent } from "./choices";
import { Muted, PlanBadge, UpgradeLink } from "./PlanBits";

export interface SlowAlertFieldsProps {
  on: boolean;
  /** Threshold in milliseconds, as typed. */
  thresholdMs: string;
  windowSec: number;
  intervalSec: number;
  allowed: boolean;
  /** The check's own time limit in seconds. */
  limitSec: number;
  onChange: (patch: { on?: boolean; thresholdMs?: string; windowSec?: number }) => void;
  onUpgradeError?: (err: unknown) => void;
}

export function SlowAlertFields(props: SlowAlertFieldsProps) {
  const { on, thresholdMs, windowSec, intervalSec, allowed, limitSec, onChange } = props;
  const id = useId();
  const windows = withCurrent(slowWindowChoices(intervalSec), windowSec, formatInterval);
  return (
    <div className="flex flex-col gap-3 border-t pt-4">
      <CheckboxRow
        checked={on}
        disabled={!allowed && !on}
        onChange={(checked) => onChange({ on: checked })}
        label={
          <>
            <span className="font-medium">Alert when it's slow </span>
            {!allowed && <PlanBadge className="ml-1" />}
          </>
        }
      />
      {on && (
        <div className="grid items-end gap-3 @md:grid-cols-2">
          <Field id={`${id}-ms`} label="p95 response time above (ms)">
            <Input
              id={`${id}-ms`}
              type="number"
              required
              min={10}
              max={limitSec * 1000 - 1}
              step={10}
              className="tabular-nums"
              value={thresholdMs}
              onChange={(e) => onChange({ thresholdMs: e.target.value })}
            />
          </Field>
          <Field id={`${id}-window`} label="Measured over">
            <Select
              id={`${id}-window`}
              value={windowSec}
              onChange={(e) => onChange({ windowSec: Number(e.target.value) })}
            >
              {windows.map((w) => (
                <option key={w.value} value={w.value} disabled={"disabled" in w && w.disabled}>
                  {w.label}
                </option>
              ))}
            </Select>
          </Field>
        </div>
      )}
      {allowed ? (
        <Muted>
          You get a warning when 95% of checks in the window aren't answered within this time, and another when it's
          fast again. It doesn't count as downtime, isn't shown on status pages and isn't sent by text, call or
          WhatsApp.
        </Muted>
      ) : (
        <Muted>
          Get a warning when responses get slow, before they time out. Part of the Birch and Crest plans.{" "}
          <UpgradeLink inline onError={props.onUpgradeError} />
        </Muted>
      )}
    </div>
  );
}

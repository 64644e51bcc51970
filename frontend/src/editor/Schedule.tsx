// How often and from where a monitor is checked (or, for a heartbeat, how often its job runs).
import { useId } from "react";
import { CheckboxRow, Field, Select } from "../ui";
import { cn, formatInterval, type Plan } from "../lib";
import { GRACE_PERIODS, HEARTBEAT_PERIODS } from "./model";
import { intervalChoices, llmEstimateText, regionNote, toggleRegion, withCurrent, type RegionChoice } from "./choices";
import { type EditorState } from "./requestBody";
import { GroupField, Muted } from "./PlanBits";

interface ScheduleProps {
  state: EditorState;
  patch: (p: Partial<EditorState>) => void;
  plan: Plan;
  choices: RegionChoice[] | null;
}

export function Schedule({ state, patch, plan, choices }: ScheduleProps) {
  const id = useId();
  if (state.type === "heartbeat") {
    return (
      <div className="flex flex-col gap-2">
        <div className="grid gap-3 @md:grid-cols-2">
          <Field id={`${id}-period`} label="Job runs every">
            <Select
              id={`${id}-period`}
              value={state.heartbeatPeriod}
              onChange={(e) => patch({ heartbeatPeriod: Number(e.target.value) })}
            >
              {withCurrent([...HEARTBEAT_PERIODS], state.heartbeatPeriod, formatInterval).map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </Select>
          </Field>
          <Field id={`${id}-grace`} label="Grace period">
            <Select id={`${id}-grace`} value={state.grace} onChange={(e) => patch({ grace: Number(e.target.value) })}>
              {withCurrent([...GRACE_PERIODS], state.grace, formatInterval).map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </Select>
          </Field>
        </div>
        <Muted>The grace period allows for jobs that run long. You'll get the ping URL after saving.</Muted>
      </div>
    );
  }

  const showRegions = choices != null && state.type !== "service";
  const intervals = withCurrent(intervalChoices(plan.min_interval_sec), state.interval, formatInterval);
  return (
    <div className="flex flex-col gap-2">
      <div className={cn("grid gap-4", showRegions && "@md:grid-cols-2")}>
        <Field id={`${id}-interval`} label="Check every">
          <Select
            id={`${id}-interval`}
            value={state.interval}
            onChange={(e) => patch({ interval: Number(e.target.value) })}
          >
            {intervals.map((c) => (
              <option key={c.value} value={c.value} disabled={c.disabled}>
                {c.label}
              </option>
            ))}
          </Select>
        </Field>
        {showRegions && (
          <GroupField label="Check from">
            {choices.map((c) => (
              <CheckboxRow
                key={c.value}
                label={c.label}
                checked={state.regions.includes(c.value)}
                disabled={c.value !== "main" && !plan.choose_region}
                onChange={(on) => patch({ regions: toggleRegion(state.regions, c.value, on, choices) })}
              />
            ))}
          </GroupField>
        )}
      </div>
      {showRegions && <Muted>{regionNote(state.regions.length, plan.choose_region)}</Muted>}
      {state.type === "llm" && <Muted>{llmEstimateText(state.interval, showRegions ? state.regions.length : 1)}</Muted>}
    </div>
  );
}

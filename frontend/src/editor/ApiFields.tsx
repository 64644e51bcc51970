// The request lists of API checks: JSON assertions, saved values and further steps.
import { useId } from "react";
import { Plus, Trash, X } from "lucide-react";
import { Button, Input, OptionalMark, Select, Textarea } from "../ui";
import {
  COMPARISONS,
  HTTP_METHODS,
  MAX_ASSERTIONS,
  MAX_SAVED_VALUES,
  MAX_STEPS,
  comparisonNeedsValue,
  methodHasBody,
} from "./model";
import { blankStep, type Assertion, type EditedStep, type SavedValue } from "./requestBody";
import { Code, Muted, PlanBadge, UpgradeLink } from "./PlanBits";

function replaceAt<T>(items: T[], index: number, item: T): T[] {
  return items.map((old, i) => (i === index ? item : old));
}

function removeAt<T>(items: T[], index: number): T[] {
  return items.filter((_, i) => i !== index);
}

const mono = "font-mono text-xs";

export function AssertionsEditor({ items, onChange }: { items: Assertion[]; onChange: (items: Assertion[]) => void }) {
  const labelId = useId();
  return (
    <div role="group" aria-labelledby={labelId} className="flex flex-col gap-2">
      <div id={labelId} className="text-sm font-medium">
        JSON assertions <OptionalMark />
      </div>
      {items.length === 0 && (
        <Muted>
          Check fields in the JSON response, like <Code>status</Code> equals <Code>ok</Code> or{" "}
          <Code>data.items.length</Code> greater than <Code>0</Code>.
        </Muted>
      )}
      {items.map((a, i) => {
        const n = i + 1;
        const needsValue = comparisonNeedsValue(a.op);
        return (
          <div key={i} className="flex items-center gap-2">
            <Input
              aria-label={`Assertion ${n} JSON path`}
              placeholder="data.status"
              className={mono}
              value={a.path}
              onChange={(e) => onChange(replaceAt(items, i, { ...a, path: e.target.value }))}
            />
            <Select
              aria-label={`Assertion ${n} comparison`}
              className="max-w-36 shrink-0"
              value={a.op}
              onChange={(e) => onChange(replaceAt(items, i, { ...a, op: e.target.value }))}
            >
              {!COMPARISONS.some((c) => c.value === a.op) && <option value={a.op}>{a.op}</option>}
              {COMPARISONS.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </Select>
            <Input
              aria-label={`Assertion ${n} value`}
              className={`max-w-24 shrink-0 ${mono}`}
              placeholder={needsValue ? "ok" : "—"}
              disabled={!needsValue}
              value={needsValue ? a.value : ""}
              onChange={(e) => onChange(replaceAt(items, i, { ...a, value: e.target.value }))}
            />
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={`Remove assertion ${n}`}
              onClick={() => onChange(removeAt(items, i))}
            >
              <X aria-hidden="true" />
            </Button>
          </div>
        );
      })}
      {items.length < MAX_ASSERTIONS && (
        <div>
          <Button
            variant="outline"
            size="sm"
            onClick={() => onChange([...items, { path: "", op: "equals", value: "" }])}
          >
            <Plus aria-hidden="true" />
            Add assertion
          </Button>
        </div>
      )}
    </div>
  );
}

export function SavedValuesEditor({
  items,
  onChange,
}: {
  items: SavedValue[];
  onChange: (items: SavedValue[]) => void;
}) {
  const labelId = useId();
  return (
    <div role="group" aria-labelledby={labelId} className="flex flex-col gap-2">
      <div id={labelId} className="text-sm font-medium">
        Save values for later steps <OptionalMark />
      </div>
      {items.length === 0 && (
        <Muted>
          Save a field from the JSON response, like <Code>data.access_token</Code> as <Code>token</Code>, then use{" "}
          <Code>{"{{token}}"}</Code> in a later step.
        </Muted>
      )}
      {items.map((s, i) => {
        const n = i + 1;
        return (
          <div key={i} className="flex items-center gap-2">
            <Input
              aria-label={`Saved value ${n} JSON path`}
              placeholder="data.access_token"
              className={mono}
              value={s.path}
              onChange={(e) => onChange(replaceAt(items, i, { ...s, path: e.target.value }))}
            />
            <span className="text-xs text-muted-foreground">as</span>
            <Input
              aria-label={`Saved value ${n} name`}
              placeholder="token"
              className={`max-w-32 shrink-0 ${mono}`}
              value={s.name}
              onChange={(e) => onChange(replaceAt(items, i, { ...s, name: e.target.value }))}
            />
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={`Remove saved value ${n}`}
              onClick={() => onChange(removeAt(items, i))}
            >
              <X aria-hidden="true" />
            </Button>
          </div>
        );
      })}
      {items.length < MAX_SAVED_VALUES && (
        <div>
          <Button variant="outline" size="sm" onClick={() => onChange([...items, { name: "", path: "" }])}>
            <Plus aria-hidden="true" />
            Save a value
          </Button>
        </div>
      )}
    </div>
  );
}

export interface StepsEditorProps {
  steps: EditedStep[];
  allowed: boolean;
  onChange: (steps: EditedStep[]) => void;
  onUpgradeError?: (err: unknown) => void;
}

export function StepsEditor({ steps, allowed, onChange, onUpgradeError }: StepsEditorProps) {
  const labelId = useId();
  const update = (i: number, patch: Partial<EditedStep>) => onChange(replaceAt(steps, i, { ...steps[i], ...patch }));
  return (
    <div role="group" aria-labelledby={labelId} className="flex flex-col gap-3 border-t pt-4">
      <div>
        <div id={labelId} className="flex items-center gap-2 text-sm font-medium">
          More steps
          {!allowed && <PlanBadge />}
        </div>
        <Muted className="mt-1">
          Run more requests after this one, like logging in and then calling an endpoint with the token. Steps run in
          order, cookies carry over, and the check fails at the first step that fails.
        </Muted>
      </div>
      {steps.map((step, i) => {
        const n = i + 2;
        const last = i === steps.length - 1;
        return (
          <div key={i} className="flex flex-col gap-3 rounded-lg border p-3">
            <div className="flex items-center justify-between">
              <span className="text-sm font-medium">Step {n}</span>
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label={`Remove step ${n}`}
                onClick={() => onChange(removeAt(steps, i))}
              >
                <Trash aria-hidden="true" />
              </Button>
            </div>
            <div className="flex gap-2">
              <Select
                aria-label={`Step ${n} method`}
                className="max-w-24 shrink-0"
                value={step.method}
                onChange={(e) => update(i, { method: e.target.value })}
              >
                {HTTP_METHODS.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </Select>
              <Input
                aria-label={`Step ${n} URL`}
                required
                placeholder="https://api.example.com/v1/orders?account={{account}}"
                value={step.url}
                onChange={(e) => update(i, { url: e.target.value })}
              />
            </div>
            <Textarea
              aria-label={`Step ${n} headers`}
              rows={2}
              placeholder={"Headers, one per line\nAuthorization: Bearer {{token}}"}
              value={step.headers}
              onChange={(e) => update(i, { headers: e.target.value })}
            />
            {methodHasBody(step.method) && (
              <Textarea
                aria-label={`Step ${n} body`}
                rows={3}
                placeholder={'Body, e.g. {"id": "{{order_id}}"}'}
                value={step.body}
                onChange={(e) => update(i, { body: e.target.value })}
              />
            )}
            <Input
              aria-label={`Step ${n} expected status`}
              type="number"
              min={100}
              max={599}
              className="max-w-64"
              placeholder="Expected status: any 2xx or 3xx"
              value={step.expectedStatus}
              onChange={(e) => update(i, { expectedStatus: e.target.value })}
            />
            <AssertionsEditor items={step.assertions} onChange={(assertions) => update(i, { assertions })} />
            {!last && <SavedValuesEditor items={step.extract} onChange={(extract) => update(i, { extract })} />}
          </div>
        );
      })}
      {allowed ? (
        steps.length < MAX_STEPS && (
          <div>
            <Button variant="outline" size="sm" onClick={() => onChange([...steps, blankStep()])}>
              <Plus aria-hidden="true" />
              Add step
            </Button>
          </div>
        )
      ) : (
        <Muted>
          Multi-step checks are part of the Birch and Crest plans. <UpgradeLink inline onError={onUpgradeError} />
        </Muted>
      )}
    </div>
  );
}

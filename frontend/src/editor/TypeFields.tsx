// The fields that belong to one type of monitor.
import { useId } from "react";
import { CheckboxRow, Field, Input, Select, Textarea } from "../ui";
import { type Monitor, type Plan } from "../lib";
import { DNS_RECORD_TYPES, methodHasBody, type MonitorType } from "./model";
import { headersToText, type Headers } from "./headers";
import { type EditorState } from "./requestBody";
import { Code, Muted } from "./PlanBits";
import { AssertionsEditor, SavedValuesEditor, StepsEditor } from "./ApiFields";
import { AlertOnField } from "./ServiceFields";
import { LlmFields } from "./LlmFields";

import { TextAreaField, TextField } from "./fields";

const DNS_PLACEHOLDER: Record<string, string> = {
  MX: "10 mail.example.com",
  TXT: "v=spf1 include:_spf.example.com ~all",
};

interface TypeFieldsProps {
  type: MonitorType;
  state: EditorState;
  patch: (p: Partial<EditorState>) => void;
  monitor: Monitor | null | undefined;
  config: Record<string, unknown>;
  plan: Plan;
  onOpenError: (err: unknown) => void;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function TypeFields({ type, state, patch, monitor, config, plan, onOpenError }: TypeFieldsProps) {
  const headers = headersToText(config.headers as Headers | undefined);
  switch (type) {
    case "http":
      return (
        <>
          <TextField
            label="Page must contain"
            name="keyword"
            optional
            maxLength={200}
            placeholder="e.g. Add to cart"
            defaultValue={str(monitor?.keyword)}
            hint="If this text is missing from the page, the monitor counts as down. Not case-sensitive."
          />
          <TextAreaField
            label="Headers"
            name="headers"
            optional="(optional, one per line)"
            placeholder="X-Uptime-Check: a-long-random-value"
            defaultValue={headers}
            hint="For example a secret header your firewall lets through. Visible to everyone in this workspace."
          />
        </>
      );
    case "udp":
      return <UdpFields hex={state.udpHex} onHex={(udpHex) => patch({ udpHex })} config={config} />;
    case "dns":
      return (
        <DnsFields recordType={state.recordType} onRecordType={(recordType) => patch({ recordType })} config={config} />
      );
    case "api":
      return (
        <>
          <TextAreaField
            label="Headers"
            name="headers"
            optional="(optional, one per line)"
            placeholder="Authorization: Bearer …"
            defaultValue={headers}
            hint="Visible to everyone in this workspace. Use a read-only key."
          />
          {/* Kept while hidden so that a body typed before switching to GET comes back. */}
          <TextAreaField
            label="Body"
            name="body"
            optional
            rows={3}
            placeholder='{"ping": true}'
            defaultValue={str(config.body)}
            className={methodHasBody(state.method) ? undefined : "hidden"}
          />
          <ExpectedStatusField
            defaultValue={
              typeof config.expected_status === "number" && config.expected_status ? String(config.expected_status) : ""
            }
          />
          <AssertionsEditor items={state.assertions} onChange={(assertions) => patch({ assertions })} />
          {state.steps.length > 0 && (
            <SavedValuesEditor items={state.extract} onChange={(extract) => patch({ extract })} />
          )}
          <StepsEditor
            steps={state.steps}
            allowed={plan.multi_step_checks}
            onChange={(steps) => patch({ steps })}
            onUpgradeError={onOpenError}
          />
        </>
      );
    case "service":
      return <AlertOnField value={state.alertOn} onChange={(alertOn) => patch({ alertOn })} />;
    case "llm":
      return (
        <LlmFields provider={state.llmProvider} config={config} editing={monitor != null} onOpenError={onOpenError} />
      );
    default:
      return null;
  }
}

function ExpectedStatusField({ defaultValue }: { defaultValue: string }) {
  const id = useId();
  return (
    <Field id={id} label="Expected status" optional>
      <Input
        id={id}
        name="expected_status"
        type="number"
        min={100}
        max={599}
        className="max-w-40"
        placeholder="Any 2xx or 3xx"
        defaultValue={defaultValue}
      />
    </Field>
  );
}

function UdpFields({
  hex,
  onHex,
  config,
}: {
  hex: boolean;
  onHex: (hex: boolean) => void;
  config: Record<string, unknown>;
}) {
  const id = useId();
  return (
    <>
      <Field id={`${id}-send`} label="Send">
        <Textarea
          id={`${id}-send`}
          name="udp_send"
          rows={2}
          spellCheck={false}
          placeholder={hex ? "1b 00 00 00 …" : "status"}
          defaultValue={str(config.udp_send)}
        />
      </Field>
      <Field id={`${id}-expect`} label="Reply must contain" optional>
        <Input
          id={`${id}-expect`}
          name="udp_expect"
          spellCheck={false}
          className="font-mono text-xs"
          placeholder={hex ? "1c" : "online"}
          defaultValue={str(config.udp_expect)}
        />
      </Field>
      <CheckboxRow label="Values are hex bytes" checked={hex} onChange={onHex} />
      <Muted>
        UDP has no handshake, so the service must answer what you send: a game server status query, an NTP request (hex{" "}
        <Code>1b</Code> followed by 47 zero bytes) or a DNS query. No reply within 10 seconds counts as down.
      </Muted>
    </>
  );
}

function DnsFields({
  recordType,
  onRecordType,
  config,
}: {
  recordType: string;
  onRecordType: (recordType: string) => void;
  config: Record<string, unknown>;
}) {
  const id = useId();
  const expected = Array.isArray(config.expected)
    ? config.expected.filter((v) => typeof v === "string").join("\n")
    : "";
  return (
    <>
      <div className="flex gap-3">
        <Field id={`${id}-record`} label="Record" className="w-24 shrink-0">
          <Select id={`${id}-record`} value={recordType} onChange={(e) => onRecordType(e.target.value)}>
            {!DNS_RECORD_TYPES.includes(recordType as (typeof DNS_RECORD_TYPES)[number]) && (
              <option value={recordType}>{recordType}</option>
            )}
            {DNS_RECORD_TYPES.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </Select>
        </Field>
        <TextField
          label="Resolver"
          name="resolver"
          optional
          className="min-w-0 flex-1"
          placeholder="System default, or e.g. 1.1.1.1"
          defaultValue={str(config.resolver)}
        />
      </div>
      <TextAreaField
        label="Expected values"
        name="expected"
        optional="(optional, one per line)"
        placeholder={DNS_PLACEHOLDER[recordType] ?? "203.0.113.10"}
        defaultValue={expected}
        hint="Leave empty to only check that the record resolves. Every value listed must be present."
      />
    </>
  );
}

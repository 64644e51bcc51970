// The dialog in which a monitor is added to the workspace or changed.
import { useEffect, useId, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Blocks, Bot, Braces, Globe, HeartPulse, Network, Radar, RadioTower, Server, type LucideIcon } from "lucide-react";
import { Button, CheckboxRow, Dialog, Field, Input, Select, Spinner, Textarea } from "../ui";
import {
  RequestError,
  errorText,
  formatInterval,
  serviceRequest,
  useServiceLoader,
  type Monitor,
  type Plan,
  type Regions,
  type ServiceCatalog,
  type ServiceStatus,
} from "../lib";
import { cn } from "../lib/cn";
import {
  DNS_RECORD_TYPES,
  GRACE_PERIODS,
  HEARTBEAT_PERIODS,
  HTTP_METHODS,
  MONITOR_TYPES,
  methodHasBody,
  offersSlowAlert,
  slowLimitSec,
  typeInfo,
  type MonitorType,
} from "./model";
import { intervalChoices, llmEstimateText, regionChoices, regionNote, toggleRegion, withCurrent, type RegionChoice } from "./choices";
import { headersToText, type Headers } from "./headers";
import { buildRequestBody, configOf, initialState, type EditorState, type FormValues } from "./requestBody";
import { Code, GroupField, LockedType, Muted, PlanBadge, UpgradeLink } from "./PlanBits";
import { SlowAlertFields } from "./SlowAlertFields";
import { AssertionsEditor, SavedValuesEditor, StepsEditor } from "./ApiFields";
import { AlertOnField, ComponentPicker, ServicePicker, pickKind } from "./ServiceFields";
import { LlmFields, ProviderField } from "./LlmFields";

export interface MonitorEditorProps {
  workspaceId: string;
  plan: Plan;
  /** The monitor being edited (with its config); none when adding. */
  monitor?: Monitor | null;
  onClose: () => void;
  onSaved: (answer: unknown) => void;
}

const ICONS: Record<MonitorType, LucideIcon> = {
  http: Globe,
  tcp: Network,
  udp: RadioTower,
  ping: Radar,
  api: Braces,
  dns: Server,
  heartbeat: HeartPulse,
  service: Blocks,
  llm: Bot,
};

const ADDRESS: Partial<Record<MonitorType, { label: string; placeholder: string }>> = {
  http: { label: "URL", placeholder: "https://shop.example.com" },
  tcp: { label: "Host and port", placeholder: "db.example.com:5432" },
  udp: { label: "Host and port", placeholder: "play.example.com:27015" },
  ping: { label: "Hostname or IP address", placeholder: "server.example.com or 203.0.113.10" },
  dns: { label: "Domain", placeholder: "example.com" },
};

const DNS_PLACEHOLDER: Record<string, string> = {
  MX: "10 mail.example.com",
  TXT: "v=spf1 include:_spf.example.com ~all",
};

/** The address as the field shows it: TCP and UDP targets without their scheme. */
export function addressOf(monitor: Pick<Monitor, "url"> | null | undefined): string {
  const url = typeof monitor?.url === "string" ? monitor.url : "";
  return url.replace(/^(tcp|udp):\/\//i, "");
}

export function submitLabel(saving: boolean, editing: boolean, type: MonitorType): string {
  if (saving) return "Saving…";
  if (editing) return "Save changes";
  return type === "service" ? "Watch service" : "Add monitor";
}

interface EditorError {
  message: string;
  upgrade: boolean;
}

export function MonitorEditor({ workspaceId, plan, monitor, onClose, onSaved }: MonitorEditorProps) {
  const editing = monitor != null;
  const config = useMemo(() => configOf(monitor), [monitor]);
  const [state, setState] = useState<EditorState>(() => initialState(monitor, plan));
  const [name, setName] = useState(() => (typeof monitor?.name === "string" ? monitor.name : ""));
  const [error, setError] = useState<EditorError | null>(null);
  const [saving, setSaving] = useState(false);
  const formId = useId();
  const form = useRef<HTMLFormElement>(null);

  const { type } = state;
  const info = typeInfo(type);
  const locked = info.needsHeartbeat && !plan.heartbeat_monitors;
  const patch = (p: Partial<EditorState>) => setState((s) => ({ ...s, ...p }));
  const showError = (err: unknown) => setError({ message: errorText(err), upgrade: false });

  const regions = useServiceLoader<Regions>("/regions");
  const choices = useMemo(() => regionChoices(regions.data, plan.choose_region), [regions.data, plan.choose_region]);

  const isService = type === "service";
  const catalog = useServiceLoader<ServiceCatalog>(isService ? "/public/services" : null);
  const provider = Array.isArray(catalog.data?.services) ? (catalog.data.services.find((s) => s.id === state.service) ?? null) : null;
  const kind = pickKind(provider);
  const status = useServiceLoader<ServiceStatus>(
    isService && provider && kind !== "none" ? `/services/${encodeURIComponent(provider.id)}/status` : null,
  );
  const regionsMissing = isService && kind === "regions" && state.components.length === 0;
  const submitDisabled = saving || locked || (isService && (state.service === "" || regionsMissing));

  // The dialog focuses its first control; the address (or what stands first for the type) is the better start.
  useEffect(() => {
    form.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus();
  }, []);

  const chooseType = (next: MonitorType) => {
    patch({ type: next });
    setError(null);
  };

  async function submit(e: FormEvent<HTMLFormElement>) {
    e.preventDefault();
    if (submitDisabled) return;
    const values: FormValues = {};
    new FormData(e.currentTarget).forEach((value, key) => {
      if (typeof value === "string") values[key] = value;
    });
    const body = buildRequestBody(values, state, { plan, monitor, regionChoices: choices });
    setSaving(true);
    setError(null);
    try {
      const answer = editing
        ? await serviceRequest(`/monitors/${encodeURIComponent(monitor.id)}`, { method: "PATCH", body })
        : await serviceRequest(`/workspaces/${encodeURIComponent(workspaceId)}/monitors`, { method: "POST", body });
      onSaved(answer);
    } catch (err) {
      setError({ message: errorText(err), upgrade: err instanceof RequestError && err.status === 402 });
      setSaving(false);
    }
  }

  const fields = locked ? (
    <LockedType label={info.label} onError={showError} />
  ) : (
    <>
      {isService && (
        <>
          <ServicePicker
            catalog={catalog.data}
            catalogError={catalog.error}
            editing={editing}
            service={state.service}
            onChoose={(id) => patch({ service: id, components: [] })}
          />
          {kind !== "none" && (
            <ComponentPicker
              kind={kind}
              status={status.data}
              error={status.error}
              ticked={state.components}
              onChange={(components) => patch({ components })}
            />
          )}
        </>
      )}
      <div
        className={cn(
          "grid gap-3",
          // The method and URL need more room than a plain address before the name fits beside them.
          type === "api" ? "@xl:grid-cols-[3fr_2fr]" : type !== "heartbeat" && !isService && "@md:grid-cols-[3fr_2fr]",
        )}
      >
        {type === "api" ? (
          <div key="address-api" className="flex min-w-0 gap-2">
            <MethodField value={state.method} onChange={(method) => patch({ method })} />
            <TextField
              label="URL"
              name="url"
              required
              autoFocus
              className="min-w-0 flex-1"
              placeholder="https://api.example.com/health"
              defaultValue={typeof monitor?.url === "string" ? monitor.url : ""}
            />
          </div>
        ) : type === "llm" ? (
          <ProviderField key="address-llm" value={state.llmProvider} onChange={(llmProvider) => patch({ llmProvider })} />
        ) : ADDRESS[type] ? (
          <TextField
            key={`address-${type}`}
            label={ADDRESS[type].label}
            name="url"
            required
            autoFocus
            placeholder={ADDRESS[type].placeholder}
            defaultValue={addressOf(monitor)}
            hint={
              type === "ping"
                ? "Many cloud servers and firewalls block ping. If yours does, it will show as down even when it's fine; use a TCP port check instead."
                : undefined
            }
          />
        ) : null}
        <NameField key="name" type={type} value={name} onChange={setName} />
      </div>
      <TypeFields type={type} state={state} patch={patch} monitor={monitor} config={config} plan={plan} onOpenError={showError} />
      <Schedule state={state} patch={patch} plan={plan} choices={choices} />
      {offersSlowAlert(type) && (
        <SlowAlertFields
          on={state.slowOn}
          thresholdMs={state.slowMs}
          windowSec={state.slowWindow}
          intervalSec={state.interval}
          allowed={plan.slow_alerts}
          limitSec={slowLimitSec(type)}
          onChange={(p) =>
            patch({
              ...(p.on !== undefined && { slowOn: p.on }),
              ...(p.thresholdMs !== undefined && { slowMs: p.thresholdMs }),
              ...(p.windowSec !== undefined && { slowWindow: p.windowSec }),
            })
          }
          onUpgradeError={showError}
        />
      )}
    </>
  );

  return (
    <Dialog
      wide={!editing}
      title={editing ? `Edit ${info.label.toLowerCase()} monitor` : "Add a monitor"}
      description={info.description}
      onClose={onClose}
      footer={
        <>
          {regionsMissing && (
            <p id={`${formId}-regions`} className="mr-auto text-xs text-status-down-foreground">
              Choose the regions you use.
            </p>
          )}
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button
            type="submit"
            form={formId}
            disabled={submitDisabled}
            aria-describedby={
              [regionsMissing && `${formId}-regions`, error && `${formId}-error`].filter(Boolean).join(" ") || undefined
            }
          >
            {saving && <Spinner />}
            {submitLabel(saving, editing, type)}
          </Button>
        </>
      }
    >
      <form
        id={formId}
        ref={form}
        onSubmit={submit}
        aria-busy={saving}
        className={cn("pt-1", !editing && "flex flex-col gap-4 md:grid md:grid-cols-[13rem_minmax(0,1fr)] md:gap-0")}
      >
        {!editing && (
          <div className="border-b pb-4 md:border-r md:border-b-0 md:pr-3 md:pb-0">
            <TypePicker type={type} plan={plan} onChoose={chooseType} />
          </div>
        )}
        <div className={cn("@container flex min-w-0 flex-col gap-4", !editing && "md:pl-5")}>
          {fields}
          {error && (
            <div id={`${formId}-error`} role="alert" className="rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive">
              {error.message}
              {error.upgrade && (
                <>
                  {" "}
                  <UpgradeLink inline onError={showError} />
                </>
              )}
            </div>
          )}
        </div>
      </form>
    </Dialog>
  );
}

function TypePicker({ type, plan, onChoose }: { type: MonitorType; plan: Plan; onChoose: (type: MonitorType) => void }) {
  const group = useId();
  return (
    <div role="radiogroup" aria-label="Monitor type" className="grid grid-cols-2 gap-1 md:grid-cols-1">
      {MONITOR_TYPES.map((t) => {
        const Icon = ICONS[t.value];
        const chosen = t.value === type;
        return (
          <label
            key={t.value}
            className={cn(
              "flex cursor-pointer items-start gap-2.5 rounded-lg border border-transparent px-2.5 py-2 transition-colors",
              "has-[:focus-visible]:ring-[3px] has-[:focus-visible]:ring-ring/50",
              chosen ? "border-info/40 bg-info/10" : "hover:bg-muted",
            )}
          >
            <input type="radio" name={group} value={t.value} className="sr-only" checked={chosen} onChange={() => onChoose(t.value)} />
            <Icon
              aria-hidden="true"
              className={cn("mt-0.5 size-4 shrink-0", chosen ? "text-info-foreground" : "text-muted-foreground")}
            />
            <span className="min-w-0">
              <span className="flex flex-wrap items-center gap-1.5 text-sm font-medium">
                {t.label}
                {t.needsHeartbeat && !plan.heartbeat_monitors && <PlanBadge />}
              </span>
              <span className="block text-xs text-muted-foreground">{t.hint}</span>
            </span>
          </label>
        );
      })}
    </div>
  );
}

interface TextFieldProps {
  label: ReactNode;
  name: string;
  optional?: boolean | ReactNode;
  hint?: ReactNode;
  placeholder?: string;
  defaultValue?: string;
  required?: boolean;
  autoFocus?: boolean;
  maxLength?: number;
  className?: string;
  inputClassName?: string;
}

/** A Field with an uncontrolled text input, read from the form on submit. */
function TextField({ label, name, optional, hint, placeholder, defaultValue, required, autoFocus, maxLength, className, inputClassName }: TextFieldProps) {
  const id = useId();
  return (
    <Field id={id} label={label} optional={optional} hint={hint} className={className}>
      <Input
        id={id}
        name={name}
        required={required}
        maxLength={maxLength}
        placeholder={placeholder}
        defaultValue={defaultValue}
        spellCheck={false}
        className={inputClassName}
        {...(autoFocus ? { "data-autofocus": "" } : {})}
      />
    </Field>
  );
}

function TextAreaField({
  label,
  name,
  optional,
  hint,
  placeholder,
  defaultValue,
  rows = 2,
  className,
}: {
  label: ReactNode;
  name: string;
  optional?: boolean | ReactNode;
  hint?: ReactNode;
  placeholder?: string;
  defaultValue?: string;
  rows?: number;
  className?: string;
}) {
  const id = useId();
  return (
    <Field id={id} label={label} optional={optional} hint={hint} className={className}>
      <Textarea id={id} name={name} rows={rows} placeholder={placeholder} defaultValue={defaultValue} spellCheck={false} />
    </Field>
  );
}

function MethodField({ value, onChange }: { value: string; onChange: (method: string) => void }) {
  const id = useId();
  return (
    <Field id={id} label="Method" className="w-24 shrink-0">
      <Select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
        {HTTP_METHODS.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </Select>
    </Field>
  );
}

const NAME_PLACEHOLDER: Partial<Record<MonitorType, string>> = {
  heartbeat: "e.g. Nightly database backup",
  service: "Defaults to the service's name",
  llm: "Defaults to the provider and model",
};

function NameField({ type, value, onChange }: { type: MonitorType; value: string; onChange: (name: string) => void }) {
  const id = useId();
  const heartbeat = type === "heartbeat";
  return (
    <Field id={id} label="Name" optional={!heartbeat}>
      <Input
        id={id}
        name="name"
        maxLength={120}
        required={heartbeat}
        placeholder={NAME_PLACEHOLDER[type] ?? "Defaults to the address"}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        {...(heartbeat ? { "data-autofocus": "" } : {})}
      />
    </Field>
  );
}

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

function TypeFields({ type, state, patch, monitor, config, plan, onOpenError }: TypeFieldsProps) {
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
      return <DnsFields recordType={state.recordType} onRecordType={(recordType) => patch({ recordType })} config={config} />;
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
          <ExpectedStatusField defaultValue={typeof config.expected_status === "number" && config.expected_status ? String(config.expected_status) : ""} />
          <AssertionsEditor items={state.assertions} onChange={(assertions) => patch({ assertions })} />
          {state.steps.length > 0 && <SavedValuesEditor items={state.extract} onChange={(extract) => patch({ extract })} />}
          <StepsEditor steps={state.steps} allowed={plan.multi_step_checks} onChange={(steps) => patch({ steps })} onUpgradeError={onOpenError} />
        </>
      );
    case "service":
      return <AlertOnField value={state.alertOn} onChange={(alertOn) => patch({ alertOn })} />;
    case "llm":
      return <LlmFields provider={state.llmProvider} config={config} editing={monitor != null} onOpenError={onOpenError} />;
    default:
      return null;
  }
}

function ExpectedStatusField({ defaultValue }: { defaultValue: string }) {
  const id = useId();
  return (
    <Field id={id} label="Expected status" optional>
      <Input id={id} name="expected_status" type="number" min={100} max={599} className="max-w-40" placeholder="Any 2xx or 3xx" defaultValue={defaultValue} />
    </Field>
  );
}

function UdpFields({ hex, onHex, config }: { hex: boolean; onHex: (hex: boolean) => void; config: Record<string, unknown> }) {
  const id = useId();
  return (
    <>
      <Field id={`${id}-send`} label="Send">
        <Textarea id={`${id}-send`} name="udp_send" rows={2} spellCheck={false} placeholder={hex ? "1b 00 00 00 …" : "status"} defaultValue={str(config.udp_send)} />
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
        UDP has no handshake, so the service must answer what you send: a game server status query, an NTP request (hex <Code>1b</Code>{" "}
        followed by 47 zero bytes) or a DNS query. No reply within 10 seconds counts as down.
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
  const expected = Array.isArray(config.expected) ? config.expected.filter((v) => typeof v === "string").join("\n") : "";
  return (
    <>
      <div className="flex gap-3">
        <Field id={`${id}-record`} label="Record" className="w-24 shrink-0">
          <Select id={`${id}-record`} value={recordType} onChange={(e) => onRecordType(e.target.value)}>
            {!DNS_RECORD_TYPES.includes(recordType as (typeof DNS_RECORD_TYPES)[number]) && <option value={recordType}>{recordType}</option>}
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

interface ScheduleProps {
  state: EditorState;
  patch: (p: Partial<EditorState>) => void;
  plan: Plan;
  choices: RegionChoice[] | null;
}

function Schedule({ state, patch, plan, choices }: ScheduleProps) {
  const id = useId();
  if (state.type === "heartbeat") {
    return (
      <div className="flex flex-col gap-2">
        <div className="grid gap-3 @md:grid-cols-2">
          <Field id={`${id}-period`} label="Job runs every">
            <Select id={`${id}-period`} value={state.heartbeatPeriod} onChange={(e) => patch({ heartbeatPeriod: Number(e.target.value) })}>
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
          <Select id={`${id}-interval`} value={state.interval} onChange={(e) => patch({ interval: Number(e.target.value) })}>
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

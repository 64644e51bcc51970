// The dialog in which a monitor is added to the workspace or changed.
import { useEffect, useId, useMemo, useRef, useState, type FormEvent } from "react";
import {
  Blocks,
  Bot,
  Braces,
  Globe,
  HeartPulse,
  Network,
  Radar,
  RadioTower,
  Server,
  type LucideIcon,
} from "lucide-react";
import { Button, Dialog, ErrorBox, Spinner } from "../ui";
import {
  RequestError,
  cn,
  errorText,
  serviceRequest,
  useServiceLoader,
  type Monitor,
  type Plan,
  type Regions,
  type ServiceCatalog,
  type ServiceStatus,
} from "../lib";
import { MONITOR_TYPES, offersSlowAlert, slowLimitSec, typeInfo, type MonitorType } from "./model";
import { regionChoices } from "./choices";
import { buildRequestBody, configOf, initialState, type EditorState, type FormValues } from "./requestBody";
import { LockedType, PlanBadge, UpgradeLink } from "./PlanBits";
import { SlowAlertFields } from "./SlowAlertFields";
import { ComponentPicker, ServicePicker, pickKind } from "./ServiceFields";
import { ProviderField } from "./LlmFields";
import { MethodField, NameField, TextField } from "./fields";
import { TypeFields } from "./TypeFields";
import { Schedule } from "./Schedule";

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
  const provider = Array.isArray(catalog.data?.services)
    ? (catalog.data.services.find((s) => s.id === state.service) ?? null)
    : null;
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
          <ProviderField
            key="address-llm"
            value={state.llmProvider}
            onChange={(llmProvider) => patch({ llmProvider })}
          />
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
      <TypeFields
        type={type}
        state={state}
        patch={patch}
        monitor={monitor}
        config={config}
        plan={plan}
        onOpenError={showError}
      />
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
            <ErrorBox id={`${formId}-error`}>
              {error.message}
              {error.upgrade && (
                <>
                  {" "}
                  <UpgradeLink inline onError={showError} />
                </>
              )}
            </ErrorBox>
          )}
        </div>
      </form>
    </Dialog>
  );
}

function TypePicker({
  type,
  plan,
  onChoose,
}: {
  type: MonitorType;
  plan: Plan;
  onChoose: (type: MonitorType) => void;
}) {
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
              "has-[:focus-visible]:ring-[3px] has-[:focus-visible]:ring-ring",
              chosen ? "border-info/40 bg-info/10" : "hover:bg-muted",
            )}
          >
            <input
              type="radio"
              name={group}
              value={t.value}
              className="sr-only"
              checked={chosen}
              onChange={() => onChoose(t.value)}
            />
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

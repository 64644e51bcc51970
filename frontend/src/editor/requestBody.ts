// The editor's state, its starting values, and the request body built from it.
// Everything here is pure so that it can be checked without a browser.
import { headersToText, textToHeaders, type Headers } from "./headers";
import { MAIN_REGION, type RegionChoice } from "./choices";
import { methodHasBody, offersSlowAlert, type MonitorType } from "./model";

export interface Assertion {
  path: string;
  op: string;
  value: string;
}

export interface SavedValue {
  name: string;
  path: string;
}

/** A further request of an API check, as edited. */
export interface EditedStep {
  method: string;
  url: string;
  headers: string;
  body: string;
  expectedStatus: string;
  assertions: Assertion[];
  extract: SavedValue[];
}

export interface EditorPlan {
  min_interval_sec: number;
  heartbeat_monitors: boolean;
  choose_region: boolean;
  slow_alerts: boolean;
  multi_step_checks: boolean;
}

/** What the editor reads of a monitor being edited. */
export interface EditedMonitor {
  id: string;
  type: string;
  name?: string | null;
  url?: string | null;
  keyword?: string | null;
  interval_sec?: number | null;
  slow_alert_ms?: number | null;
  slow_window_sec?: number | null;
  region?: string | null;
  extra_regions?: string[] | null;
  config?: Record<string, unknown> | null;
}

export interface EditorState {
  type: MonitorType;
  interval: number;
  heartbeatPeriod: number;
  grace: number;
  recordType: string;
  method: string;
  assertions: Assertion[];
  extract: SavedValue[];
  steps: EditedStep[];
  udpHex: boolean;
  slowOn: boolean;
  /** The slow threshold in milliseconds, as typed. */
  slowMs: string;
  slowWindow: number;
  service: string;
  components: string[];
  alertOn: string;
  llmProvider: string;
  /** Selected regions; MAIN_REGION stands for the service's main region. */
  regions: string[];
}

type Config = Record<string, unknown>;

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function configOf(monitor: EditedMonitor | null | undefined): Config {
  const config = monitor?.config;
  return config && typeof config === "object" ? config : {};
}

function assertionsOf(v: unknown): Assertion[] {
  return list<Partial<Assertion>>(v).map((a) => ({
    path: text(a?.path),
    op: text(a?.op) || "equals",
    value: text(a?.value),
  }));
}

function savedValuesOf(v: unknown): SavedValue[] {
  return list<Partial<SavedValue>>(v).map((s) => ({ name: text(s?.name), path: text(s?.path) }));
}

function stepsOf(v: unknown): EditedStep[] {
  return list<Config>(v).map((s) => ({
    method: text(s?.method) || "GET",
    url: text(s?.url),
    headers: headersToText(s?.headers as Headers | undefined),
    body: text(s?.body),
    expectedStatus: num(s?.expected_status) ? String(s.expected_status) : "",
    assertions: assertionsOf(s?.assertions),
    extract: savedValuesOf(s?.extract),
  }));
}

export function blankStep(): EditedStep {
  return { method: "GET", url: "", headers: "", body: "", expectedStatus: "", assertions: [], extract: [] };
}

export function initialState(monitor: EditedMonitor | null | undefined, plan: EditorPlan): EditorState {
  const config = configOf(monitor);
  const type = (monitor?.type as MonitorType) || "http";
  const slowMs = num(monitor?.slow_alert_ms);
  const regions = monitor
    ? [monitor.region ?? "", ...list<string>(monitor.extra_regions)].map((r) => (r ? r : MAIN_REGION))
    : [MAIN_REGION];
  return {
    type,
    interval: num(monitor?.interval_sec) || Math.max(300, plan.min_interval_sec),
    heartbeatPeriod: type === "heartbeat" && num(monitor?.interval_sec) ? num(monitor?.interval_sec) : 3600,
    grace: typeof config.grace_sec === "number" ? config.grace_sec : 300,
    recordType: text(config.record_type) || "A",
    method: text(config.method) || "GET",
    assertions: assertionsOf(config.assertions),
    extract: savedValuesOf(config.extract),
    steps: stepsOf(config.steps),
    udpHex: config.udp_hex === true,
    slowOn: slowMs > 0,
    slowMs: String(slowMs > 0 ? slowMs : 1000),
    slowWindow: num(monitor?.slow_window_sec) || 900,
    service: text(config.service),
    components: list<string>(config.components).filter((c) => typeof c === "string"),
    alertOn: text(config.alert_on),
    llmProvider: text(config.llm_provider) || "openai",
    regions: [...new Set(regions)],
  };
}

/** A number read from its text: empty or unreadable reads as 0. */
export function numberOf(value: string | undefined): number {
  if (value === undefined || value.trim() === "") return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

const blank = (s: string) => s.trim() === "";

function keptAssertions(assertions: Assertion[]): Assertion[] {
  return assertions.filter((a) => !blank(a.path)).map((a) => ({ path: a.path, op: a.op, value: a.value }));
}

function keptSavedValues(values: SavedValue[]): SavedValue[] {
  return values.filter((v) => !blank(v.name) && !blank(v.path)).map((v) => ({ name: v.name, path: v.path }));
}

/** The address as sent: typed hosts keep no surrounding spaces. */
const address = (value: string | undefined) => (value ?? "").trim();

export type FormValues = Record<string, string | undefined>;

export interface BodyContext {
  plan: EditorPlan;
  /** The monitor being edited, or none when adding. */
  monitor?: EditedMonitor | null;
  /** Region choices, or null when the regions could not be read or there are none. */
  regionChoices: RegionChoice[] | null;
}

/**
 * The body of the add or change request. `form` holds the named fields of the form
 * as texts; a missing field reads as empty. When adding, the body carries `type`.
 */
export function buildRequestBody(form: FormValues, state: EditorState, ctx: BodyContext): Record<string, unknown> {
  const field = (name: string) => form[name] ?? "";
  const body: Record<string, unknown> = { name: field("name") };
  const { type } = state;

  switch (type) {
    case "heartbeat":
      body.interval_sec = state.heartbeatPeriod;
      body.config = { grace_sec: state.grace };
      break;
    case "dns":
      body.url = address(field("url"));
      body.interval_sec = state.interval;
      body.config = {
        record_type: state.recordType,
        expected: field("expected")
          .split(/\r?\n|\r/)
          .map((line) => line.trim())
          .filter((line) => line !== ""),
        resolver: field("resolver").trim(),
      };
      break;
    case "api": {
      body.url = address(field("url"));
      body.interval_sec = state.interval;
      body.config = {
        method: state.method,
        headers: textToHeaders(field("headers")),
        body: methodHasBody(state.method) ? field("body") : "",
        expected_status: numberOf(field("expected_status")),
        assertions: keptAssertions(state.assertions),
        extract: state.steps.length > 0 ? keptSavedValues(state.extract) : [],
        steps: state.steps.map((s) => ({
          method: s.method,
          url: s.url.trim(),
          headers: textToHeaders(s.headers),
          body: methodHasBody(s.method) ? s.body : "",
          expected_status: numberOf(s.expectedStatus),
          assertions: keptAssertions(s.assertions),
          extract: keptSavedValues(s.extract),
        })),
      };
      break;
    }
    case "udp":
      body.url = address(field("url"));
      body.interval_sec = state.interval;
      body.config = { udp_send: field("udp_send"), udp_expect: field("udp_expect"), udp_hex: state.udpHex };
      break;
    case "llm": {
      body.interval_sec = state.interval;
      const latency = numberOf(field("llm_max_latency"));
      const config: Record<string, unknown> = {
        llm_provider: state.llmProvider,
        llm_model: field("llm_model").trim(),
      };
      if (state.llmProvider === "custom") config.llm_base_url = field("llm_base_url").trim();
      Object.assign(config, {
        llm_api_key: field("llm_api_key").trim(),
        llm_prompt: field("llm_prompt"),
        llm_expect: field("llm_expect"),
        llm_max_tokens: numberOf(field("llm_max_tokens")),
        llm_max_latency_ms: latency > 0 ? Math.round(latency * 1000) : 0,
        headers: textToHeaders(field("headers")),
      });
      body.config = config;
      break;
    }
    case "service": {
      body.interval_sec = state.interval;
      const config: Record<string, unknown> = { service: state.service, components: [...state.components] };
      if (state.alertOn === "degraded") config.alert_on = "degraded";
      body.config = config;
      break;
    }
    case "http":
      body.url = address(field("url"));
      body.interval_sec = state.interval;
      body.keyword = field("keyword");
      body.config = { headers: textToHeaders(field("headers")) };
      break;
    default:
      // tcp and ping have no config of their own.
      body.url = address(field("url"));
      body.interval_sec = state.interval;
  }

  const editedSlowMs = num(ctx.monitor?.slow_alert_ms);
  if (offersSlowAlert(type) && (ctx.plan.slow_alerts || editedSlowMs > 0)) {
    body.slow_alert_ms = state.slowOn ? numberOf(state.slowMs) : 0;
    body.slow_window_sec = state.slowWindow;
  }

  if (ctx.regionChoices && ctx.regionChoices.length > 0 && type !== "heartbeat" && type !== "service") {
    const regions = state.regions.map((r) => (r === MAIN_REGION ? "" : r));
    body.regions = regions;
    body.region = regions[0] ?? "";
  }

  if (!ctx.monitor) body.type = type;
  return body;
}

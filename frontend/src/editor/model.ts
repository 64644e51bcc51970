// Fixed tables of the monitor editor: monitor types, choice lists, comparisons,
// HTTP methods and LLM providers.

export type MonitorType = "http" | "tcp" | "udp" | "ping" | "api" | "dns" | "heartbeat" | "service" | "llm";

export interface TypeInfo {
  value: MonitorType;
  label: string;
  hint: string;
  /** The plan must have heartbeat monitors. */
  needsHeartbeat: boolean;
  description: string;
}

export const MONITOR_TYPES: readonly TypeInfo[] = [
  {
    value: "http",
    label: "Website",
    hint: "Page loads, optional keyword",
    needsHeartbeat: false,
    description: "We send a GET request on this schedule. Any status from 200 to 399 within 10 seconds counts as up.",
  },
  {
    value: "tcp",
    label: "TCP port",
    hint: "Database, mail, any service",
    needsHeartbeat: false,
    description: "We open a TCP connection on this schedule. If it connects within 10 seconds, it's up.",
  },
  {
    value: "udp",
    label: "UDP port",
    hint: "Game, VoIP, NTP, DNS servers",
    needsHeartbeat: false,
    description:
      "We send your datagram on this schedule. If a reply comes back within 10 seconds (containing your text, if set), it's up.",
  },
  {
    value: "ping",
    label: "Ping",
    hint: "Server or device replies",
    needsHeartbeat: false,
    description: "We send 3 ICMP echo requests (pings) on this schedule. If any reply comes back, it's up.",
  },
  {
    value: "api",
    label: "API",
    hint: "Requests + JSON assertions",
    needsHeartbeat: false,
    description: "We send your request on this schedule and check the status code and any JSON assertions.",
  },
  {
    value: "dns",
    label: "DNS",
    hint: "Records resolve as expected",
    needsHeartbeat: false,
    description:
      "We resolve the record on this schedule. It's down if the lookup fails or an expected value is missing.",
  },
  {
    value: "heartbeat",
    label: "Heartbeat",
    hint: "Cron jobs ping us on time",
    needsHeartbeat: true,
    description: "Your job calls a unique URL each time it runs. If a call doesn't arrive in time, it's down.",
  },
  {
    value: "service",
    label: "Third-party service",
    hint: "AWS, Supabase, Stripe and 90 more",
    needsHeartbeat: false,
    description:
      "We read the provider's official status page on this schedule. When it reports an outage in what you watch, you're alerted like for any other monitor.",
  },
  {
    value: "llm",
    label: "LLM API",
    hint: "OpenAI, Anthropic, Gemini replies",
    needsHeartbeat: false,
    description:
      "We send your prompt to the model on this schedule. If a reply comes back within 30 seconds (containing your text, if set), it's up.",
  },
];

export function typeInfo(type: string): TypeInfo {
  return MONITOR_TYPES.find((t) => t.value === type) ?? MONITOR_TYPES[0];
}

export interface Choice<T = number> {
  value: T;
  label: string;
}

export const CHECK_INTERVALS: readonly Choice[] = [
  { value: 30, label: "30 seconds" },
  { value: 60, label: "1 minute" },
  { value: 300, label: "5 minutes" },
  { value: 900, label: "15 minutes" },
  { value: 1800, label: "30 minutes" },
  { value: 3600, label: "1 hour" },
];

export const HEARTBEAT_PERIODS: readonly Choice[] = [
  { value: 60, label: "1 minute" },
  { value: 300, label: "5 minutes" },
  { value: 900, label: "15 minutes" },
  { value: 1800, label: "30 minutes" },
  { value: 3600, label: "1 hour" },
  { value: 21600, label: "6 hours" },
  { value: 43200, label: "12 hours" },
  { value: 86400, label: "1 day" },
  { value: 604800, label: "1 week" },
];

export const GRACE_PERIODS: readonly Choice[] = [
  { value: 0, label: "None" },
  { value: 60, label: "1 minute" },
  { value: 300, label: "5 minutes" },
  { value: 900, label: "15 minutes" },
  { value: 1800, label: "30 minutes" },
  { value: 3600, label: "1 hour" },
  { value: 21600, label: "6 hours" },
];

export const SLOW_WINDOWS: readonly Choice[] = [
  { value: 300, label: "5 minutes" },
  { value: 900, label: "15 minutes" },
  { value: 1800, label: "30 minutes" },
  { value: 3600, label: "1 hour" },
];

export const DNS_RECORD_TYPES = ["A", "AAAA", "CNAME", "MX", "TXT", "NS"] as const;

const SLOW_TYPES: ReadonlySet<string> = new Set(["http", "api", "tcp", "udp", "ping", "dns", "llm"]);

/** Whether the type offers the slow-response warning. */
export function offersSlowAlert(type: string): boolean {
  return SLOW_TYPES.has(type);
}

/** The top of the slow threshold in seconds (the check's own time limit). */
export function slowLimitSec(type: string): number {
  return type === "llm" ? 30 : 10;
}

export const HTTP_METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"] as const;

/** Whether a request with this method carries a body. */
export function methodHasBody(method: string): boolean {
  return method !== "GET" && method !== "HEAD";
}

export interface Comparison {
  value: string;
  label: string;
  needsValue: boolean;
}

export const COMPARISONS: readonly Comparison[] = [
  { value: "equals", label: "equals", needsValue: true },
  { value: "not_equals", label: "does not equal", needsValue: true },
  { value: "contains", label: "contains", needsValue: true },
  { value: "greater_than", label: "greater than", needsValue: true },
  { value: "less_than", label: "less than", needsValue: true },
  { value: "exists", label: "exists", needsValue: false },
  { value: "not_exists", label: "does not exist", needsValue: false },
];

export function comparisonNeedsValue(op: string): boolean {
  return COMPARISONS.find((c) => c.value === op)?.needsValue ?? true;
}

export const MAX_ASSERTIONS = 20;
export const MAX_SAVED_VALUES = 10;
export const MAX_STEPS = 5;

export interface LlmProvider {
  id: string;
  name: string;
  defaultModel: string;
  /** Page of the provider's console where API keys are made (none for "custom"). */
  keyPage?: string;
  /** The start of a typical key, for the placeholder. */
  keyPrefix: string;
}

// The hosts of these key pages are the ones the agent lets "open-external" open.
export const LLM_PROVIDERS: readonly LlmProvider[] = [
  {
    id: "openai",
    name: "OpenAI",
    defaultModel: "gpt-5-mini",
    keyPage: "https://platform.openai.com/api-keys",
    keyPrefix: "sk-proj-",
  },
  {
    id: "anthropic",
    name: "Anthropic",
    defaultModel: "claude-haiku-5-5",
    keyPage: "https://console.anthropic.com/settings/keys",
    keyPrefix: "sk-ant-",
  },
  {
    id: "gemini",
    name: "Google Gemini",
    defaultModel: "gemini-2.5-flash",
    keyPage: "https://aistudio.google.com/apikey",
    keyPrefix: "AIza",
  },
  {
    id: "mistral",
    name: "Mistral",
    defaultModel: "mistral-small-latest",
    keyPage: "https://console.mistral.ai/api-keys",
    keyPrefix: "",
  },
  {
    id: "groq",
    name: "Groq",
    defaultModel: "llama-3.3-70b-versatile",
    keyPage: "https://console.groq.com/keys",
    keyPrefix: "gsk_",
  },
  {
    id: "deepseek",
    name: "DeepSeek",
    defaultModel: "deepseek-chat",
    keyPage: "https://platform.deepseek.com/api_keys",
    keyPrefix: "sk-",
  },
  { id: "xai", name: "xAI", defaultModel: "grok-3-mini", keyPage: "https://console.x.ai/", keyPrefix: "xai-" },
  {
    id: "openrouter",
    name: "OpenRouter",
    defaultModel: "openai/gpt-5-mini",
    keyPage: "https://openrouter.ai/settings/keys",
    keyPrefix: "sk-or-v1-",
  },
  {
    id: "together",
    name: "Together AI",
    defaultModel: "meta-llama/Llama-3.3-70B-Instruct-Turbo",
    keyPage: "https://api.together.ai/settings/api-keys",
    keyPrefix: "tgp_v1_",
  },
  { id: "custom", name: "OpenAI-compatible (custom URL)", defaultModel: "your-model", keyPrefix: "sk-" },
];

export function llmProvider(id: string | undefined): LlmProvider {
  return LLM_PROVIDERS.find((p) => p.id === id) ?? LLM_PROVIDERS[0];
}

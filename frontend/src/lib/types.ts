// Records as the dashboard reads them: the agent's state (GET /api/state) and the
// service's records fetched through the pass-through under /api/v1. Members that
// "may be absent" can be missing or null; treat both alike.

export type Maybe<T> = T | null | undefined;

export interface Account {
  signed_in: boolean;
  can_write: boolean;
  workspace_id?: Maybe<string>;
  /** true when no keyring answered and the session key is kept in a file */
  key_in_file?: Maybe<boolean>;
}

/** status "waiting" and "error" matter; anything else (usually "") is idle. */
export interface Login {
  status: string;
  error?: Maybe<string>;
  url?: Maybe<string>;
}

export interface Plan {
  max_monitors: number;
  min_interval_sec: number;
  heartbeat_monitors: boolean;
  choose_region: boolean;
  slow_alerts: boolean;
  multi_step_checks: boolean;
  [key: string]: unknown;
}

export interface WorkspaceInfo {
  workspace: { name: string; [key: string]: unknown };
  plan?: Maybe<Plan>;
  [key: string]: unknown;
}

export type MonitorType = "http" | "tcp" | "udp" | "ping" | "api" | "dns" | "heartbeat" | "service" | "llm";
export type CheckStatus = "up" | "down" | "pending";

export interface Check {
  checked_at: string;
  up: boolean;
  latency_ms: number;
  error?: Maybe<string>;
  status_code?: Maybe<number>;
}

export interface Monitor {
  id: string;
  name: string;
  type: MonitorType;
  /** TCP and UDP targets start with "tcp://" or "udp://". */
  url: string;
  status: CheckStatus;
  paused: boolean;
  maintenance: boolean;
  /**
   * Whether the monitor counts as down, by the agent's rule (the one behind the
   * tray icon and the notifications); set by the agent in the state's monitor
   * list, absent from the service's own records.
   */
  down?: Maybe<boolean>;
  interval_sec: number;
  keyword?: Maybe<string>;
  last_checked_at?: Maybe<string>;
  last_error?: Maybe<string>;
  last_latency_ms?: Maybe<number>;
  uptime_24h?: Maybe<number>;
  /** Oldest first. */
  recent?: Maybe<Check[]>;
  // Read from the monitor detail record only.
  slow_alert_ms?: Maybe<number>;
  slow_window_sec?: Maybe<number>;
  ssl_expires_at?: Maybe<string>;
  ping_url?: Maybe<string>;
  region?: Maybe<string>;
  extra_regions?: Maybe<string[]>;
  config?: Maybe<Record<string, unknown>>;
  [key: string]: unknown;
}

export interface LatencyPercentiles {
  p50_ms: number;
  p75_ms: number;
  p95_ms: number;
  p99_ms: number;
}

export interface MonitorStats {
  uptime_24h?: Maybe<number>;
  uptime_7d?: Maybe<number>;
  uptime_30d?: Maybe<number>;
  avg_latency_ms_24h?: Maybe<number>;
  latency_percentiles_24h?: Maybe<LatencyPercentiles>;
}

/** GET /monitors/{id}: the monitor with its statistics. */
export interface MonitorDetail {
  monitor: Monitor;
  stats?: Maybe<MonitorStats>;
  [key: string]: unknown;
}

export type SeriesRange = "24h" | "7d" | "30d";

export interface SeriesBucket {
  t: string;
  avg_ms?: Maybe<number>;
  p95_ms?: Maybe<number>;
  failures: number;
  checks: number;
}

export interface Series {
  range: SeriesRange;
  from: string;
  to: string;
  buckets: SeriesBucket[];
}

export interface IncidentListItem {
  id: number;
  monitor_name: string;
  reason: string;
  latest_update?: Maybe<string>;
  started_at: string;
  /** Absent while the incident is open. */
  resolved_at?: Maybe<string>;
}

export interface Incident {
  id: number;
  monitor_id: string;
  monitor_name: string;
  reason: string;
  started_at: string;
  resolved_at?: Maybe<string>;
  acknowledged_at?: Maybe<string>;
  acknowledged_by?: Maybe<string>;
}

export interface IncidentUpdate {
  id: number | string;
  status: string;
  public: boolean;
  author_name: string;
  author_email: string;
  created_at: string;
  message: string;
}

export interface IncidentDetail {
  incident: Incident;
  updates: IncidentUpdate[];
}

export interface Regions {
  main: string;
  probes: string[];
}

export interface CatalogService {
  id: string;
  name: string;
  site: string;
  category: string;
  pick: unknown;
}

export interface ServiceCatalog {
  services: CatalogService[];
  categories: { id: string; label: string }[];
}

export interface ServiceStatus {
  status: { components: { id: string; name: string; group?: Maybe<string> }[] };
}

export interface Data {
  workspace?: Maybe<WorkspaceInfo>;
  monitors?: Maybe<Monitor[]>;
  incidents?: Maybe<IncidentListItem[]>;
  fetched_at?: Maybe<string>;
  error?: Maybe<string>;
  /** True while the desktop says there is no network. */
  offline?: Maybe<boolean>;
}

export interface Settings {
  start_with_windows: boolean;
  notify: boolean;
}

export interface Nav {
  seq: number;
  page?: Maybe<string>;
  id?: Maybe<string>;
}

/** A monitor whose notifications wait: until a time, or until it is back up. */
export interface Snooze {
  until?: Maybe<string>;
  until_up?: Maybe<boolean>;
}

/** The body of GET /api/state. */
export interface State {
  account: Account;
  login: Login;
  data: Data;
  settings: Settings;
  nav: Nav;
  /** By monitor id; only the snoozes in force. */
  snoozes?: Maybe<Record<string, Snooze>>;
  /** The service's base URL, e.g. "https://tarnwick.example". */
  site: string;
  version: string;
  /** The system the agent runs on; its texts follow it. */
  platform?: "linux" | "windows";
}

/** The state loader's reload, handed to the pages. */
export type Reload = () => Promise<void>;

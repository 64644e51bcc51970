// Update stages and the incident timeline.

export interface Stage {
  value: string;
  label: string;
  hint: string;
  pill: string;
}

export const STAGES: readonly Stage[] = [
  {
    value: "investigating",
    label: "Investigating",
    hint: "Looking into what's wrong",
    pill: "bg-status-down/12 text-status-down-foreground",
  },
  {
    value: "identified",
    label: "Identified",
    hint: "Found the cause, working on a fix",
    pill: "bg-status-warn/15 text-status-warn-foreground",
  },
  {
    value: "monitoring",
    label: "Monitoring",
    hint: "Fix is out, watching that it holds",
    pill: "bg-chart-1/15 text-chart-1-foreground",
  },
  {
    value: "resolved",
    label: "Resolved",
    hint: "It's fixed",
    pill: "bg-status-up/12 text-status-up-foreground",
  },
  { value: "update", label: "Update", hint: "Any other news", pill: "bg-muted text-muted-foreground" },
];

export function stageOf(value: string | null | undefined): Stage {
  return STAGES.find((s) => s.value === value) ?? STAGES[STAGES.length - 1];
}

export interface IncidentRecord {
  id: number;
  monitor_id: string;
  monitor_name: string;
  reason: string;
  started_at: string;
  resolved_at?: string | null;
  acknowledged_at?: string | null;
  acknowledged_by?: string | null;
}

export interface UpdateRecord {
  id: number | string;
  status: string;
  public: boolean;
  author_name?: string | null;
  author_email?: string | null;
  created_at: string;
  message: string;
}

export type Tone = "down" | "ack" | "up";

export type TimelineEntry =
  { kind: "event"; time: string; tone: Tone; text: string } | { kind: "update"; time: string; update: UpdateRecord };

export const acknowledger = (inc: Pick<IncidentRecord, "acknowledged_by">) => inc.acknowledged_by || "a former member";

function timeOf(s: string): number {
  const t = Date.parse(s);
  return Number.isNaN(t) ? -Infinity : t;
}

/** Events, then updates in the service's order; newest first, stable for equal times. */
export function buildTimeline(
  incident: IncidentRecord,
  updates: readonly UpdateRecord[] | null | undefined,
): TimelineEntry[] {
  const entries: TimelineEntry[] = [
    {
      kind: "event",
      time: incident.started_at,
      tone: "down",
      text: `${incident.monitor_name} went down: ${incident.reason}`,
    },
  ];
  if (incident.acknowledged_at) {
    entries.push({
      kind: "event",
      time: incident.acknowledged_at,
      tone: "ack",
      text: `Acknowledged by ${acknowledger(incident)}`,
    });
  }
  if (incident.resolved_at) {
    entries.push({ kind: "event", time: incident.resolved_at, tone: "up", text: `${incident.monitor_name} recovered` });
  }
  for (const u of updates ?? []) entries.push({ kind: "update", time: u.created_at, update: u });
  return entries
    .map((e, i) => ({ e, i, t: timeOf(e.time) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map((x) => x.e);
}

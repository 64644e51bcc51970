import { useEffect, useMemo, useRef, useState } from "react";
import { formatDuration, formatWhen, serviceRequest, useServiceLoader } from "../lib";
import {
  BackLink,
  Button,
  ErrorBox,
  PageHeader,
  Pill,
  Placeholder,
  Section,
  focusIsLost,
  useAction,
  usePageTitle,
} from "../ui";
import { acknowledger, buildTimeline, type IncidentRecord, type UpdateRecord } from "./incidentTimeline";
import { PostUpdateForm } from "./PostUpdateForm";
import { StatusBadge } from "./StatusBadge";
import { Timeline } from "./Timeline";
import { StaleBanner, useLoaderStaleLine } from "./stale";

export interface IncidentPageProps {
  id: number;
  canWrite: boolean;
  onBack: () => void;
  onOpenMonitor: (id: string) => void;
}

interface IncidentDetail {
  incident: IncidentRecord;
  updates?: UpdateRecord[] | null;
}

/** The time now, moved on every `ms` while `on`, so that running durations keep counting. */
function useNow(on: boolean, ms: number): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [on, ms]);
  return now;
}

export function IncidentPage({ id, canWrite, onBack, onOpenMonitor }: IncidentPageProps) {
  const loader = useServiceLoader<IncidentDetail>(`/incidents/${id}`, 15_000);
  const ack = useAction();
  const busy = ack.busy !== null;
  const actionError = ack.error;
  const inc = loader.data?.incident;
  const updates = loader.data?.updates;
  const entries = useMemo(() => (inc ? buildTimeline(inc, updates) : []), [inc, updates]);
  const now = useNow(!!inc && !inc.resolved_at, 30_000);
  usePageTitle(inc ? `Incident on ${inc.monitor_name}` : "Incident");
  const stale = useLoaderStaleLine(loader.error, loader.updatedAt);

  // Acknowledge disappears once it has worked; focus goes on to the update form, the next thing to do.
  const focusAfterAck = useRef(false);
  const acknowledgedAt = inc?.acknowledged_at;
  useEffect(() => {
    if (!acknowledgedAt || !focusAfterAck.current) return;
    focusAfterAck.current = false;
    if (focusIsLost()) document.getElementById("update-message")?.focus();
  }, [acknowledgedAt]);

  const back = <BackLink onClick={onBack}>Incidents</BackLink>;

  // Over an incident already on screen a failed read is a banner: the typed update stays.
  if (loader.error && !inc) {
    return (
      <div>
        {back}
        <p className="text-sm text-destructive">{loader.error}</p>
      </div>
    );
  }
  if (!inc) {
    return (
      <div>
        {back}
        <div aria-busy="true">
          <Placeholder rounded="xl" className="h-64" />
        </div>
      </div>
    );
  }

  const resolved = !!inc.resolved_at;
  const end = inc.resolved_at ? Date.parse(inc.resolved_at) : now;

  const acknowledge = () =>
    ack.run(true, async () => {
      await serviceRequest(`/incidents/${id}/acknowledge`, { method: "POST" });
      focusAfterAck.current = true;
      await loader.reload();
    });

  return (
    <div>
      {back}
      <PageHeader
        title={
          <span className="flex flex-wrap items-center gap-2">
            <span className="break-words">{inc.monitor_name}</span>
            {resolved ? <Pill>Resolved</Pill> : <StatusBadge status="down" />}
            {inc.acknowledged_at && !resolved && <Pill>Acknowledged by {acknowledger(inc)}</Pill>}
          </span>
        }
        description={
          <>
            Started {formatWhen(inc.started_at)} · {resolved ? "lasted" : "ongoing for"}{" "}
            {formatDuration(end - Date.parse(inc.started_at))} ·{" "}
            <button type="button" className="hover:underline" onClick={() => onOpenMonitor(inc.monitor_id)}>
              View monitor
            </button>
          </>
        }
        actions={
          canWrite &&
          !resolved &&
          !inc.acknowledged_at && (
            <Button disabled={busy} onClick={() => void acknowledge()}>
              {busy ? "Acknowledging…" : "Acknowledge"}
            </Button>
          )
        }
      />
      {stale && <StaleBanner>{stale}</StaleBanner>}
      {actionError && (
        <div className="mb-4">
          <ErrorBox>{actionError}</ErrorBox>
        </div>
      )}
      <div className="grid items-start gap-4 lg:grid-cols-[1fr_1.15fr]">
        {canWrite ? (
          <PostUpdateForm incidentId={id} resolved={resolved} onPosted={loader.reload} />
        ) : (
          <Section title="Post an update">
            <p className="text-sm text-muted-foreground">
              This PC has read-only access. Switch workspace in Settings and choose read &amp; write to post updates.
            </p>
          </Section>
        )}
        <Section title="Timeline">
          <Timeline entries={entries} />
        </Section>
      </div>
    </div>
  );
}

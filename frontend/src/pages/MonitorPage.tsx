import { useState } from "react";
import { Pause, Pencil, Play, RefreshCw, Trash } from "lucide-react";
import { certificateTile } from "./certificate";
import { CheckStrip } from "./CheckStrip";
import {
  RequestError,
  formatClock,
  formatInterval,
  formatUptime,
  formatWhen,
  serviceRequest,
  useServiceLoader,
  type Monitor,
  type MonitorDetail,
  type MonitorStats as Stats,
} from "../lib";
import { latencyText } from "./latency";
import {
  BackLink,
  Button,
  Dialog,
  ErrorBox,
  PageHeader,
  Placeholder,
  Section,
  StatGrid,
  StatTile,
  useAction,
  usePageTitle,
} from "../ui";
import { MonitorIncidents } from "./MonitorIncidents";
import { displayStatus, monitorTarget, typeBadge } from "./monitorDisplay";
import { PingUrlSection } from "./PingUrlSection";
import { ResponseTimeChart } from "./ResponseTimeChart";
import { StatusBadge } from "./StatusBadge";
import { SnoozeControl } from "./Snooze";
import { StaleBanner, useLoaderStaleLine } from "./stale";

export interface MonitorPageProps {
  id: string;
  canWrite: boolean;
  onBack: () => void;
  onEdit: (monitor: Monitor) => void;
  onOpenIncident: (id: number) => void;
}

/** The one-line summary of a monitor's settings under its name. */
export function monitorDescription(m: Monitor): string {
  let s = "";
  if (m.type === "api") s += `${(m.config?.method as string | undefined) || "GET"} `;
  const badge = typeBadge(m.type);
  if (badge && m.type !== "api") s += `${badge} · `;
  s += monitorTarget(m, formatInterval);
  if (m.type !== "heartbeat") s += ` · every ${formatInterval(m.interval_sec)}`;
  if (m.keyword) s += ` · must contain “${m.keyword}”`;
  if (m.slow_alert_ms && m.slow_window_sec) {
    s += ` · alerts when p95 is above ${latencyText(m.slow_alert_ms)} over ${formatInterval(m.slow_window_sec)}`;
  }
  return s;
}

function Tiles({ monitor: m, stats }: { monitor: Monitor; stats: Stats }) {
  if (m.type === "heartbeat") {
    const grace = Number(m.config?.grace_sec ?? 0);
    return (
      <>
        <StatTile
          label="Uptime · 24h"
          value={formatUptime(stats.uptime_24h)}
          foot={m.last_checked_at ? `Last ping ${formatClock(m.last_checked_at)}` : "No ping yet"}
        />
        <StatTile label="Uptime · 7 days" value={formatUptime(stats.uptime_7d)} foot="Share of pings on time" />
        <StatTile label="Expected every" value={formatInterval(m.interval_sec)} />
        <StatTile label="Grace period" value={grace > 0 ? formatInterval(grace) : "None"} />
      </>
    );
  }
  return (
    <>
      <StatTile
        label="Uptime · 24h"
        value={formatUptime(stats.uptime_24h)}
        foot={m.last_checked_at ? `Last check ${formatClock(m.last_checked_at)}` : "Not checked yet"}
      />
      <StatTile label="Uptime · 7 days" value={formatUptime(stats.uptime_7d)} />
      <StatTile label="Uptime · 30 days" value={formatUptime(stats.uptime_30d)} />
      {m.ssl_expires_at ? (
        <CertificateTile expiresAt={m.ssl_expires_at} />
      ) : (
        <StatTile label="Avg response · 24h" value={latencyText(stats.avg_latency_ms_24h)} />
      )}
    </>
  );
}

function CertificateTile({ expiresAt }: { expiresAt: string }) {
  const { value, warn } = certificateTile(expiresAt);
  const date = new Date(expiresAt);
  return (
    <StatTile
      label="SSL certificate"
      value={value}
      valueClassName={warn ? "text-status-down-foreground" : undefined}
      foot={Number.isNaN(date.getTime()) ? undefined : `Expires ${date.toLocaleDateString()}`}
    />
  );
}

function RecentChecks({ monitor }: { monitor: Monitor }) {
  const recent = monitor.recent ?? [];
  const newest = recent.slice(-8).reverse();
  return (
    <Section title="Recent checks">
      <CheckStrip recent={recent} slots={50} focusable />
      {newest.length > 0 && (
        <ul className="mt-3 divide-y divide-border text-sm">
          {newest.map((c, i) => (
            <li key={`${c.checked_at}-${i}`} className="flex items-center justify-between gap-4 py-2">
              <span className="shrink-0 text-muted-foreground">{formatWhen(c.checked_at)}</span>
              {c.up ? (
                <span className="tabular-nums">
                  {c.status_code != null ? `HTTP ${c.status_code} · ` : ""}
                  {latencyText(c.latency_ms)}
                </span>
              ) : (
                <span className="min-w-0 text-right break-words text-status-down-foreground">{c.error || "Down"}</span>
              )}
            </li>
          ))}
        </ul>
      )}
    </Section>
  );
}

export function MonitorPage({ id, canWrite, onBack, onEdit, onOpenIncident }: MonitorPageProps) {
  const detail = useServiceLoader<MonitorDetail>(`/monitors/${encodeURIComponent(id)}`, 15_000);
  const action = useAction<"act" | "delete">();
  const busy = action.busy === "act";
  const deleting = action.busy === "delete";
  const actionError = action.error;
  const [confirmDelete, setConfirmDelete] = useState(false);
  usePageTitle(detail.data?.monitor?.name || "Monitor");
  const stale = useLoaderStaleLine(detail.error, detail.updatedAt);

  const back = <BackLink onClick={onBack}>Monitors</BackLink>;

  // The error block only while there is nothing to show; over data that is
  // already on screen a failed read is a banner, so dialogs and drafts stay.
  if (detail.error && !detail.data) {
    const gone = detail.errorStatus === 404;
    return (
      <div>
        {back}
        <div className="py-20 text-center">
          <h2 className="text-xl font-semibold">{gone ? "Monitor not found" : "Couldn't load this monitor"}</h2>
          <p className="mt-1 text-sm text-muted-foreground">{gone ? "It may have been deleted." : detail.error}</p>
        </div>
      </div>
    );
  }

  if (!detail.data) {
    return (
      <div aria-busy="true" className="space-y-4">
        <Placeholder className="h-10 w-64" />
        <StatGrid>
          <Placeholder rounded="xl" className="h-20" />
          <Placeholder rounded="xl" className="h-20" />
          <Placeholder rounded="xl" className="h-20" />
          <Placeholder rounded="xl" className="h-20" />
        </StatGrid>
        <Placeholder rounded="xl" className="h-72" />
      </div>
    );
  }

  const m = detail.data.monitor;
  const stats = detail.data.stats ?? {};
  const heartbeat = m.type === "heartbeat";
  const path = `/monitors/${encodeURIComponent(m.id ?? id)}`;

  const act = (send: () => Promise<unknown>) =>
    action.run("act", async () => {
      await send();
      await detail.reload();
    });

  const remove = async () => {
    const gone = await action.run("delete", async () => {
      try {
        await serviceRequest(path, { method: "DELETE" });
      } catch (e) {
        // Someone else deleted it first: gone all the same.
        if (!(e instanceof RequestError && e.status === 404)) throw e;
      }
    });
    if (gone) onBack();
    else setConfirmDelete(false);
  };

  return (
    <div>
      {back}
      <PageHeader
        title={
          <span className="flex flex-wrap items-center gap-2">
            <span className="break-words">{m.name}</span>
            <StatusBadge status={displayStatus(m)} large />
          </span>
        }
        description={monitorDescription(m)}
        actions={
          <>
            <SnoozeControl
              monitorId={m.id}
              name={m.name}
              down={displayStatus(m) === "down"}
              variant="outline"
              size="default"
            />
            {canWrite && (
              <>
                {!heartbeat && (
                  <Button
                    variant="outline"
                    disabled={busy || m.paused}
                    onClick={() => void act(() => serviceRequest(`${path}/check`, { method: "POST" }))}
                  >
                    <RefreshCw aria-hidden className={busy ? "animate-spin" : undefined} />
                    Check now
                  </Button>
                )}
                <Button
                  variant="outline"
                  disabled={busy}
                  onClick={() => void act(() => serviceRequest(path, { method: "PATCH", body: { paused: !m.paused } }))}
                >
                  {m.paused ? <Play aria-hidden /> : <Pause aria-hidden />}
                  {m.paused ? "Resume" : "Pause"}
                </Button>
                <Button variant="outline" onClick={() => onEdit(m)}>
                  <Pencil aria-hidden />
                  Edit
                </Button>
                <Button variant="destructive" onClick={() => setConfirmDelete(true)}>
                  <Trash aria-hidden />
                  Delete
                </Button>
              </>
            )}
          </>
        }
      />
      {stale && <StaleBanner>{stale}</StaleBanner>}
      <div className="space-y-4">
        {actionError && <ErrorBox>{actionError}</ErrorBox>}
        {m.status === "down" && m.last_error && (
          <ErrorBox role={null}>
            Down: {m.last_error}
            {m.last_checked_at && (
              <span className="text-muted-foreground"> · checked {formatClock(m.last_checked_at)}</span>
            )}
          </ErrorBox>
        )}
        <StatGrid>
          <Tiles monitor={m} stats={stats} />
        </StatGrid>
        {heartbeat ? (
          m.ping_url ? (
            <PingUrlSection monitor={m} />
          ) : null
        ) : (
          <ResponseTimeChart
            id={id}
            stats={stats}
            threshold={m.slow_alert_ms && m.slow_alert_ms > 0 ? m.slow_alert_ms : null}
          />
        )}
        <RecentChecks monitor={m} />
        <MonitorIncidents id={id} onOpenIncident={onOpenIncident} />
      </div>
      {confirmDelete && (
        <Dialog
          title={`Delete ${m.name}?`}
          description="Its checks, uptime history and incidents are deleted too. This can't be undone."
          onClose={() => !deleting && setConfirmDelete(false)}
          footer={
            <>
              <Button variant="outline" disabled={deleting} onClick={() => setConfirmDelete(false)}>
                Cancel
              </Button>
              <Button variant="destructive" disabled={deleting} onClick={() => void remove()}>
                Delete monitor
              </Button>
            </>
          }
        />
      )}
    </div>
  );
}

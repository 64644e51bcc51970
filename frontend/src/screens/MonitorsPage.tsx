import { useCallback, useDeferredValue, useMemo, useState } from "react";
import { Plus, RefreshCw } from "lucide-react";
import { errorText, formatClock, formatUptime, localApi, serviceRequest, type Monitor, type State } from "../lib";
import { Button, PageHeader, Placeholder, StatGrid, StatTile, usePageTitle } from "../ui";
import { MonitorCard } from "./MonitorCard";
import { averageUptime, displayStatus, sortMonitors } from "./monitorDisplay";
import { ErrorBox, StatusBadge } from "./StatusBadge";
import { useRenderTiming } from "./renderTiming";
import { useStable } from "./useStable";
import { staleLine } from "./stale";

export interface MonitorsPageProps {
  state: State;
  reload: () => unknown;
  /** The error of a failed state read; the last state stays shown. */
  readError?: string | null;
  onAdd?: () => void;
  onOpen: (id: string) => void;
}

const NO_MONITORS: Monitor[] = [];

export function FreshnessLine({ data, readError }: { data: State["data"]; readError?: string | null }) {
  if (readError) return <span className="text-destructive">{staleLine(data, readError)}</span>;
  if (data?.error) {
    return (
      <span className="text-destructive">
        {data.error}
        {data.fetched_at ? ` · showing data from ${formatClock(data.fetched_at)}` : ""}
      </span>
    );
  }
  if (data?.fetched_at) return <>Updated {formatClock(data.fetched_at)} · refreshes every 15 seconds</>;
  return <>Loading…</>;
}

export function MonitorsPage({ state, reload: reloadProp, readError, onAdd, onOpen: onOpenProp }: MonitorsPageProps) {
  useRenderTiming("monitors-render");
  usePageTitle("Monitors");
  // Stable handlers keep unchanged cards from redrawing on every poll.
  const reload = useStable(reloadProp);
  const onOpen = useStable(onOpenProp);
  const canWrite = state.account.can_write;
  const monitors = state.data?.monitors;
  const plan = state.data?.workspace?.plan;
  const [busyId, setBusyId] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);

  const sorted = useMemo(() => (monitors ? sortMonitors(monitors) : null), [monitors]);
  // The cards render in the background: a list of a thousand monitors neither
  // holds up the header and tiles nor freezes the window while it is built.
  const cards = useDeferredValue(sorted ?? NO_MONITORS, NO_MONITORS);
  const counts = useMemo(() => {
    let up = 0;
    let down = 0;
    for (const m of monitors ?? []) {
      const s = displayStatus(m);
      if (s === "up") up++;
      else if (s === "down") down++;
    }
    return { up, down, uptime: averageUptime(monitors ?? []) };
  }, [monitors]);

  const run = useCallback(
    async (id: string, send: () => Promise<unknown>) => {
      setBusyId(id);
      setActionError(null);
      try {
        await send();
      } catch (e) {
        setActionError(errorText(e));
      } finally {
        setBusyId(null);
        void reload();
      }
    },
    [reload],
  );

  const onCheck = useCallback(
    (m: Monitor) =>
      void run(m.id, () => serviceRequest(`/monitors/${encodeURIComponent(m.id)}/check`, { method: "POST" })),
    [run],
  );
  const onTogglePause = useCallback(
    (m: Monitor) =>
      void run(m.id, () =>
        serviceRequest(`/monitors/${encodeURIComponent(m.id)}`, { method: "PATCH", body: { paused: !m.paused } }),
      ),
    [run],
  );

  const refresh = async () => {
    setRefreshing(true);
    setActionError(null);
    try {
      await localApi.refresh();
      await reload();
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <div>
      <PageHeader
        title="Monitors"
        description={<FreshnessLine data={state.data} readError={readError} />}
        actions={
          <>
            <Button variant="outline" onClick={() => void refresh()} disabled={refreshing}>
              <RefreshCw aria-hidden className={refreshing ? "animate-spin" : undefined} />
              Refresh
            </Button>
            {canWrite && (
              <Button onClick={onAdd} disabled={!onAdd}>
                <Plus aria-hidden />
                Add monitor
              </Button>
            )}
          </>
        }
      />
      {!sorted ? (
        <div aria-busy="true" className="space-y-3">
          <Placeholder rounded="xl" className="h-28" />
          <Placeholder rounded="xl" className="h-28" />
          <Placeholder rounded="xl" className="h-28" />
        </div>
      ) : sorted.length === 0 ? (
        <div className="space-y-4">
          {actionError && <ErrorBox>{actionError}</ErrorBox>}
          <div className="flex flex-col items-center rounded-xl border border-dashed border-border px-6 py-12 text-center">
            <div className="font-medium">No monitors yet</div>
            <p className="mt-1 max-w-sm text-sm text-muted-foreground">
              Add a website, API, port, cron job or anything else to watch. We check it around the clock, and this PC
              tells you when it goes down.
            </p>
            {canWrite && onAdd && (
              <Button className="mt-4" onClick={onAdd}>
                <Plus aria-hidden />
                Add your first monitor
              </Button>
            )}
          </div>
        </div>
      ) : (
        <div className="space-y-4">
          <StatGrid>
            <StatTile
              label="Monitors"
              value={sorted.length}
              foot={plan ? `of ${plan.max_monitors} on your plan` : undefined}
            />
            <StatTile label="Up" value={counts.up} />
            <StatTile
              label="Down"
              value={counts.down}
              badge={counts.down > 0 ? <StatusBadge status="down" /> : undefined}
            />
            <StatTile label="Avg uptime · 24h" value={formatUptime(counts.uptime)} />
          </StatGrid>
          {actionError && <ErrorBox>{actionError}</ErrorBox>}
          <div className="space-y-3">
            {cards.map((m) => (
              <MonitorCard
                key={m.id}
                monitor={m}
                canWrite={canWrite}
                busy={busyId === m.id}
                onOpen={onOpen}
                onCheck={onCheck}
                onTogglePause={onTogglePause}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

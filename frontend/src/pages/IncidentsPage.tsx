import { formatDuration, formatWhen, type IncidentListItem } from "../lib";
import { PageHeader, Placeholder, usePageTitle } from "../ui";
import { spanMs } from "./MonitorIncidents";
import { StatusBadge } from "./StatusBadge";
import { ErrorBox } from "../ui";
import { StaleBanner, staleLine } from "./stale";

export interface IncidentsPageProps {
  /** null until the agent has fetched the list. */
  incidents: IncidentListItem[] | null;
  /** Why the agent's list may be old (serviceProblem), and when the shown list was fetched. */
  problem?: string | null;
  fetchedAt?: string | null;
  onOpen: (id: number) => void;
}

export function IncidentsPage({ incidents, problem, fetchedAt, onOpen }: IncidentsPageProps) {
  usePageTitle("Incidents");
  return (
    <div>
      <PageHeader title="Incidents" description="Opened and closed for you when a monitor goes down and comes back." />
      {!incidents ? (
        problem ? (
          <ErrorBox>{problem}</ErrorBox>
        ) : (
          <div aria-busy="true" className="space-y-3">
            <Placeholder rounded="xl" className="h-16" />
            <Placeholder rounded="xl" className="h-16" />
            <Placeholder rounded="xl" className="h-16" />
          </div>
        )
      ) : (
        <>
          {problem && <StaleBanner>{staleLine(problem, fetchedAt)}</StaleBanner>}
          {incidents.length === 0 ? (
            <div className="flex flex-col items-center rounded-xl border border-dashed border-border px-6 py-12 text-center">
              <div className="font-medium">No incidents</div>
              <p className="mt-1 text-sm text-muted-foreground">Nothing has gone down recently.</p>
            </div>
          ) : (
            <div className="overflow-hidden rounded-xl border border-border bg-card">
              <ul className="divide-y divide-border">
                {incidents.map((inc) => (
                  <li key={inc.id}>
                    <button
                      type="button"
                      onClick={() => onOpen(inc.id)}
                      className="flex w-full items-center justify-between gap-4 px-4 py-3 text-left hover:bg-muted/50"
                    >
                      <span className="min-w-0">
                        <span className="block font-medium break-words">{inc.monitor_name}</span>
                        <span className="block text-sm break-words text-muted-foreground">
                          {inc.latest_update || inc.reason}
                        </span>
                      </span>
                      <span className="flex shrink-0 flex-col items-end gap-0.5 text-sm">
                        {inc.resolved_at ? (
                          <span className="text-muted-foreground tabular-nums">
                            Down for {formatDuration(spanMs(inc.started_at, inc.resolved_at))}
                          </span>
                        ) : (
                          <StatusBadge status="down" />
                        )}
                        <span className="text-xs text-muted-foreground">{formatWhen(inc.started_at)}</span>
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </>
      )}
    </div>
  );
}

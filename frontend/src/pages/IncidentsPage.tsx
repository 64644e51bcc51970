import type { IncidentListItem } from "../lib";
import { ErrorBox, PageHeader, Placeholder, usePageTitle } from "../ui";
import { IncidentRow } from "./IncidentRow";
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
                    <IncidentRow incident={inc} onOpen={onOpen} />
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

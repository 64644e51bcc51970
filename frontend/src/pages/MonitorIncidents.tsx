import { useServiceLoader, type IncidentListItem } from "../lib";
import { ErrorBox, Placeholder, Section } from "../ui";
import { useLoaderStaleLine } from "./stale";
import { IncidentRow } from "./IncidentRow";

export function MonitorIncidents({ id, onOpenIncident }: { id: string; onOpenIncident: (id: number) => void }) {
  const { data, error, updatedAt } = useServiceLoader<IncidentListItem[]>(
    `/monitors/${encodeURIComponent(id)}/incidents`,
    30_000,
  );
  const list = Array.isArray(data) ? data : null;
  const stale = useLoaderStaleLine(error, updatedAt);
  return (
    <Section
      title={<>Incidents{list && <span className="ml-1.5 font-normal text-muted-foreground">{list.length}</span>}</>}
    >
      {stale && list && <p className="mb-2 text-sm text-destructive">{stale}</p>}
      {!list ? (
        error ? (
          <ErrorBox>{error}</ErrorBox>
        ) : (
          <Placeholder className="h-16" />
        )
      ) : list.length === 0 ? (
        <p className="text-sm text-muted-foreground">No incidents. It hasn't gone down.</p>
      ) : (
        <ul className="-my-1 divide-y divide-border">
          {list.slice(0, 10).map((inc) => (
            <li key={inc.id}>
              <IncidentRow incident={inc} onOpen={onOpenIncident} ofMonitor />
            </li>
          ))}
        </ul>
      )}
    </Section>
  );
}

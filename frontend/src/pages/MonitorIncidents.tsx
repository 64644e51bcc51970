import { formatDuration, formatWhen, useServiceLoader, type IncidentListItem } from "../lib";
import { ErrorBox, Placeholder, Section } from "../ui";
import { useLoaderStaleLine } from "./stale";
import { StatusBadge } from "./StatusBadge";

export function spanMs(from: string, to: string): number {
  return Date.parse(to) - Date.parse(from);
}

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
              <button
                type="button"
                onClick={() => onOpenIncident(inc.id)}
                className="flex w-full items-center justify-between gap-4 rounded-md py-2 text-left text-sm hover:bg-muted/50"
              >
                <span className="min-w-0 truncate text-muted-foreground">{inc.reason}</span>
                <span className="flex shrink-0 flex-col items-end gap-0.5">
                  {inc.resolved_at ? (
                    <span className="text-muted-foreground tabular-nums">
                      {formatDuration(spanMs(inc.started_at, inc.resolved_at))}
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
      )}
    </Section>
  );
}

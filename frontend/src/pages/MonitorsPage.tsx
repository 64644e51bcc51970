import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Plus, RefreshCw, Search } from "lucide-react";
import { formatClock, formatUptime, localApi, serviceRequest, type Monitor, type State } from "../lib";
import {
  Button,
  ErrorBox,
  Input,
  PageHeader,
  Placeholder,
  StatGrid,
  StatTile,
  VirtualList,
  useAction,
  usePageTitle,
} from "../ui";
import { MonitorCard } from "./MonitorCard";
import { averageUptime, createMonitorSorter, displayStatus, isDown } from "./monitorDisplay";
import { StatusBadge } from "./StatusBadge";
import { useStable } from "./useStable";
import { serviceProblem, staleLine } from "./stale";
import { FILTER_STATUSES, NO_FILTER, filterActive, filterMonitors, type MonitorFilter } from "./monitorFilter";

export interface MonitorsPageProps {
  state: State;
  reload: () => unknown;
  onAdd?: () => void;
  onOpen: (id: string) => void;
  /** The filter, kept by the dashboard so that it survives a visit to a monitor; the page keeps its own without. */
  filter?: MonitorFilter;
  onFilter?: (filter: MonitorFilter) => void;
}

/** True when a key press belongs to a field or other control that takes typing. */
function typingInto(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

function FilterBar({
  filter,
  onFilter,
  shown,
  total,
}: {
  filter: MonitorFilter;
  onFilter: (f: MonitorFilter) => void;
  shown: number;
  total: number;
}) {
  const search = useRef<HTMLInputElement>(null);
  // "/" goes to the search box from anywhere on the page but a field or an open dialog.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "/" || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented || typingInto(e.target)) return;
      if (document.querySelector("[aria-modal=true]")) return;
      e.preventDefault();
      search.current?.focus();
      search.current?.select();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  const toggle = (value: string) =>
    onFilter({
      ...filter,
      statuses: filter.statuses.includes(value)
        ? filter.statuses.filter((s) => s !== value)
        : [...filter.statuses, value],
    });
  return (
    <div className="flex flex-wrap items-center gap-2">
      <div className="relative min-w-48 flex-1 basis-64">
        <Search
          aria-hidden
          className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground"
        />
        <Input
          ref={search}
          type="search"
          aria-label="Find monitors by name or address"
          aria-keyshortcuts="/"
          placeholder="Find by name or address ( / )"
          value={filter.text}
          onChange={(e) => onFilter({ ...filter, text: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Escape" && filter.text) {
              e.preventDefault();
              onFilter({ ...filter, text: "" });
            }
          }}
          className="pl-8"
        />
      </div>
      <div role="group" aria-label="Show only" className="flex flex-wrap gap-1">
        {FILTER_STATUSES.map((s) => (
          <Button
            key={s.value}
            variant="outline"
            size="sm"
            aria-pressed={filter.statuses.includes(s.value)}
            className="aria-pressed:border-foreground aria-pressed:bg-muted"
            onClick={() => toggle(s.value)}
          >
            {s.label}
          </Button>
        ))}
      </div>
      <p role="status" className="w-full text-xs text-muted-foreground">
        {filterActive(filter) ? `Showing ${shown} of ${total} monitors` : ""}
      </p>
    </div>
  );
}

const NO_MONITORS: Monitor[] = [];
// The busy marker of the page's own refresh (a monitor id never starts with a NUL).
const REFRESHING = "\u0000refresh";

// Up to this many cards are all drawn; a longer list draws those near the visible part.
export const VIRTUAL_FROM = 60;
// A card's usual height (one line of name, the strip, one row of figures) and the space between cards.
const CARD_HEIGHT = 152;
const CARD_GAP = 12;
const monitorKey = (m: Monitor) => m.id;

/** How fresh the shown list is; a failed read of the agent itself is the dashboard's banner, not this line. */
export function FreshnessLine({ data }: { data: State["data"] }) {
  const problem = serviceProblem(data);
  if (problem) return <span className="text-destructive">{staleLine(problem, data.fetched_at)}</span>;
  if (data?.fetched_at) return <>Updated {formatClock(data.fetched_at)} · refreshes every 15 seconds</>;
  return <>Loading…</>;
}

export function MonitorsPage({
  state,
  reload: reloadProp,
  onAdd,
  onOpen: onOpenProp,
  filter: filterProp,
  onFilter: onFilterProp,
}: MonitorsPageProps) {
  usePageTitle("Monitors");
  // Stable handlers keep unchanged cards from redrawing on every poll.
  const reload = useStable(reloadProp);
  const onOpen = useStable(onOpenProp);
  const canWrite = state.account.can_write;
  const monitors = state.data?.monitors;
  const plan = state.data?.workspace?.plan;
  // One action at a time on this page: a card's (by its monitor's id) or the refresh.
  const action = useAction<string>();
  const busyId = action.busy;
  const refreshing = action.busy === REFRESHING;
  const actionError = action.error;
  const runAction = action.run;

  const [ownFilter, setOwnFilter] = useState<MonitorFilter>(NO_FILTER);
  const filter = filterProp ?? ownFilter;
  const setFilter = onFilterProp ?? setOwnFilter;

  // Sorted again only when a poll changes the order.
  const [sortMonitors] = useState(createMonitorSorter<Monitor>);
  const sorted = useMemo(() => (monitors ? sortMonitors(monitors) : null), [sortMonitors, monitors]);
  const cards = useMemo(() => filterMonitors(sorted ?? NO_MONITORS, filter), [sorted, filter]);
  const counts = useMemo(() => {
    let up = 0;
    let down = 0;
    for (const m of monitors ?? []) {
      if (isDown(m)) down++;
      else if (displayStatus(m) === "up") up++;
    }
    return { up, down, uptime: averageUptime(monitors ?? []) };
  }, [monitors]);

  const run = useCallback(
    async (id: string, send: () => Promise<unknown>) => {
      await runAction(id, send);
      void reload();
    },
    [runAction, reload],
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

  // The same element while the cards and their props stay: a poll that changed
  // other parts of the state does not touch the list.
  const cardList = useMemo(() => {
    const card = (m: Monitor) => (
      <MonitorCard
        key={m.id}
        monitor={m}
        canWrite={canWrite}
        busy={busyId === m.id}
        onOpen={onOpen}
        onCheck={onCheck}
        onTogglePause={onTogglePause}
      />
    );
    if (cards.length < VIRTUAL_FROM) return <div className="space-y-3">{cards.map(card)}</div>;
    return (
      <VirtualList
        items={cards}
        itemKey={monitorKey}
        renderItem={card}
        estimateSize={CARD_HEIGHT}
        gap={CARD_GAP}
        // Only drawn cards are in the document: they need no off-screen skipping, and are measured as drawn.
        itemClassName="[&>article]:[content-visibility:visible]"
      />
    );
  }, [cards, canWrite, busyId, onOpen, onCheck, onTogglePause]);

  const refresh = () =>
    runAction(REFRESHING, async () => {
      await localApi.refresh();
      await reload();
    });

  return (
    <div>
      <PageHeader
        title="Monitors"
        description={<FreshnessLine data={state.data} />}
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
          <FilterBar filter={filter} onFilter={setFilter} shown={cards.length} total={sorted.length} />
          {actionError && <ErrorBox>{actionError}</ErrorBox>}
          {cards.length === 0 && (
            <div className="flex flex-col items-center rounded-xl border border-dashed border-border px-6 py-8 text-center">
              <div className="font-medium">No monitors match</div>
              <Button variant="outline" size="sm" className="mt-3" onClick={() => setFilter(NO_FILTER)}>
                Show all monitors
              </Button>
            </div>
          )}
          {cardList}
        </div>
      )}
    </div>
  );
}

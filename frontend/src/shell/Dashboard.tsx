import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { Activity, ExternalLink, Settings as SettingsIcon, TriangleAlert, type LucideProps } from "lucide-react";
import { MonitorsPage } from "../pages/MonitorsPage";
import { MonitorPage } from "../pages/MonitorPage";
import { IncidentsPage } from "../pages/IncidentsPage";
import { IncidentPage } from "../pages/IncidentPage";
import { SettingsPage } from "../pages/SettingsPage";
import { MonitorEditor } from "../editor/MonitorEditor";
import { RenderTiming } from "../pages/RenderTiming";
import { ReachabilityContext, StaleBanner, serviceProblem, staleLine, type Reachability } from "../pages/stale";
import { SnoozeContext, type SnoozeInfo } from "../pages/Snooze";
import { NO_FILTER, type MonitorFilter } from "../pages/monitorFilter";
import { backFromIncident, handleNav, sectionOf, START_PAGE, type Page, type Section } from "./pages";
import { cn, localApi, type Monitor, type Reload, type State } from "../lib";
import { Beacon, Button, HeadingFocusContext, focusIsLost, type HeadingFocus } from "../ui";

/** Where the overview was left for a monitor: its scroll position and that monitor's card. */
interface OverviewPlace {
  top: number;
  id: string;
}

// How long a return to the overview waits for its cards (drawn after the header, in a second pass).
const RESTORE_WAIT_MS = 5000;

/**
 * Scrolls the overview back to where it was and gives focus to the card that
 * was opened, once the cards are drawn; gives up when the user moves focus
 * meanwhile, or after a while (then the card, if there, or the heading).
 */
function restorePlace(root: HTMLElement, place: OverviewPlace) {
  root.focus({ preventScroll: true });
  const until = performance.now() + RESTORE_WAIT_MS;
  const cardButton = () => {
    for (const el of root.querySelectorAll<HTMLElement>("[data-monitor-id]")) {
      if (el.dataset.monitorId === place.id) return el.querySelector<HTMLElement>("button");
    }
    return null;
  };
  const step = () => {
    if (document.activeElement !== root && !focusIsLost()) return;
    root.scrollTop = place.top;
    const button = cardButton();
    const there = Math.abs(root.scrollTop - place.top) < 2;
    if (button && there) {
      button.focus({ preventScroll: true });
      return;
    }
    if (performance.now() < until) {
      requestAnimationFrame(step);
      return;
    }
    (button ?? root.querySelector<HTMLElement>("h1"))?.focus();
  };
  requestAnimationFrame(step);
}

type EditorState = { mode: "closed" } | { mode: "adding" } | { mode: "editing"; monitor: Monitor };

export interface DashboardProps {
  state: State;
  reload: Reload;
  /** The error of the last failed state read while the last good state stays shown. */
  readError?: string | null;
}

const NAV_ITEMS: { section: Section; label: string; icon: ComponentType<LucideProps> }[] = [
  { section: "monitors", label: "Monitors", icon: Activity },
  { section: "incidents", label: "Incidents", icon: TriangleAlert },
  { section: "settings", label: "Settings", icon: SettingsIcon },
];

function savedId(answer: unknown): string | null {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return null;
  const id = (answer as { id?: unknown }).id;
  return typeof id === "string" || typeof id === "number" ? String(id) : null;
}

/** The signed-in frame: sidebar, the current page and the monitor editor. */
export function Dashboard({ state, reload, readError = null }: DashboardProps) {
  const [page, setPage] = useState<Page>(START_PAGE);
  const [editor, setEditor] = useState<EditorState>({ mode: "closed" });
  const [rebuild, setRebuild] = useState(0);
  // The overview's filter outlives a visit to a monitor; signing out drops it with the rest.
  const [monitorFilter, setMonitorFilter] = useState<MonitorFilter>(NO_FILTER);
  const lastNav = useRef(0);
  const main = useRef<HTMLElement>(null);

  // On a page change focus goes to the new page's heading; a page that loads
  // first gets it when its heading appears (PageHeader claims it).
  const headingPending = useRef(false);
  const headingFocus = useMemo<HeadingFocus>(
    () => ({
      claim: () => {
        if (!headingPending.current) return false;
        headingPending.current = false;
        // Only while focus still waits on the page, not once the user has moved it.
        return document.activeElement === main.current || focusIsLost();
      },
    }),
    [],
  );
  const firstPage = useRef(true);
  const overviewPlace = useRef<OverviewPlace | null>(null);
  const returning = useRef(false);
  useLayoutEffect(() => {
    if (firstPage.current) {
      firstPage.current = false;
      return;
    }
    const root = main.current;
    if (!root) return;
    const place = returning.current ? overviewPlace.current : null;
    returning.current = false;
    if (page.page === "monitors" && place) {
      restorePlace(root, place);
      return;
    }
    root.scrollTop = 0;
    const heading = root.querySelector<HTMLElement>("h1");
    headingPending.current = !heading;
    (heading ?? root).focus();
  }, [page]);

  const { seq, page: navPage, id: navId } = state.nav;
  useEffect(() => {
    const outcome = handleNav({ seq, page: navPage, id: navId }, lastNav.current);
    if (!outcome) return;
    lastNav.current = outcome.seq;
    if (outcome.page) setPage(outcome.page);
  }, [seq, navPage, navId]);

  const snoozes = state.snoozes;
  const snoozeInfo = useMemo<SnoozeInfo>(() => ({ snoozes: snoozes ?? {}, reload }), [snoozes, reload]);

  const data = state.data;
  const offline = !!data.offline;
  const agentDown = readError != null;
  const reachability = useMemo<Reachability>(() => ({ agentDown, offline }), [agentDown, offline]);
  const plan = data.workspace?.plan ?? null;
  const workspaceId = state.account.workspace_id || null;
  const canWrite = state.account.can_write;
  const openIncidents = (data.incidents ?? []).filter((i) => !i.resolved_at).length;
  const current = sectionOf(page);

  const openMonitor = (id: string) => {
    // Only a card of the overview is returned to; a monitor opened from elsewhere starts the overview afresh.
    const root = main.current;
    overviewPlace.current = page.page === "monitors" && root ? { top: root.scrollTop, id } : null;
    setPage({ page: "monitor", id });
  };

  const onSaved = (answer: unknown) => {
    setEditor({ mode: "closed" });
    localApi
      .refresh()
      .then(() => reload())
      .catch(() => {
        // The next regular poll reads the state.
      });
    const id = savedId(answer);
    if (id !== null) {
      setRebuild((n) => n + 1);
      setPage({ page: "monitor", id });
    }
  };

  let content;
  switch (page.page) {
    case "monitors":
      content = (
        <RenderTiming name="monitors-render">
          <MonitorsPage
            state={state}
            reload={reload}
            filter={monitorFilter}
            onFilter={setMonitorFilter}
            onAdd={plan ? () => setEditor({ mode: "adding" }) : undefined}
            onOpen={openMonitor}
          />
        </RenderTiming>
      );
      break;
    case "monitor":
      content = (
        <MonitorPage
          key={`${page.id}\u0000${rebuild}`}
          id={page.id}
          canWrite={canWrite}
          onBack={() => {
            returning.current = true;
            setPage({ page: "monitors" });
          }}
          onEdit={(monitor) => setEditor({ mode: "editing", monitor: monitor as Monitor })}
          onOpenIncident={(incidentId) =>
            setPage({ page: "incident", id: incidentId, from: "monitor", monitorId: page.id })
          }
        />
      );
      break;
    case "incidents":
      content = (
        <IncidentsPage
          incidents={data.incidents ?? null}
          problem={serviceProblem(data)}
          fetchedAt={data.fetched_at}
          onOpen={(id) => setPage({ page: "incident", id, from: "incidents" })}
        />
      );
      break;
    case "incident":
      content = (
        <IncidentPage
          key={page.id}
          id={page.id}
          canWrite={canWrite}
          onBack={() => setPage(backFromIncident(page))}
          onOpenMonitor={openMonitor}
        />
      );
      break;
    case "settings":
      content = <SettingsPage state={state} reload={reload} />;
      break;
  }

  const workspaceName = data.workspace?.workspace?.name;

  return (
    <div className="flex h-full">
      <aside className="flex w-60 shrink-0 flex-col border-r bg-sidebar text-sidebar-foreground">
        <div className="flex items-center gap-2 px-4 pt-4 pb-3">
          <Beacon />
          <span className="font-semibold">Tarnwick</span>
        </div>
        <nav aria-label="Main" className="flex flex-col gap-0.5 px-2 py-2">
          {NAV_ITEMS.map(({ section, label, icon: Icon }) => {
            const active = current === section;
            return (
              <button
                key={section}
                type="button"
                aria-current={active ? "page" : undefined}
                onClick={() => setPage({ page: section })}
                className={cn(
                  "flex h-8 items-center gap-2 rounded-lg px-2 text-left text-sm transition-colors outline-none",
                  "hover:bg-sidebar-accent focus-visible:ring-[3px] focus-visible:ring-ring",
                  active ? "bg-sidebar-accent font-medium text-sidebar-foreground" : "text-sidebar-foreground/75",
                )}
              >
                <Icon
                  aria-hidden="true"
                  className={cn(
                    "size-4 shrink-0",
                    active ? "text-green-700 dark:text-green-400" : "text-sidebar-foreground/60",
                  )}
                />
                <span className="min-w-0 flex-1 truncate">{label}</span>
                {section === "incidents" && openIncidents > 0 && (
                  <span className="text-xs font-medium text-status-down-foreground tabular-nums">{openIncidents}</span>
                )}
              </button>
            );
          })}
        </nav>
        <div className="mt-auto p-3">
          <div className="rounded-xl border bg-card p-3">
            <div className="text-xs text-muted-foreground">Workspace</div>
            <div className="mt-0.5 truncate text-sm font-medium" title={workspaceName ?? undefined}>
              {workspaceName ?? "Loading…"}
            </div>
            <Button
              variant="outline"
              size="sm"
              className="mt-2.5 w-full"
              title="Alert channels, status pages, team and billing are on the website"
              onClick={() => void localApi.open("/app/alerts").catch(() => {})}
            >
              <ExternalLink aria-hidden="true" />
              Alerts, team &amp; billing
            </Button>
          </div>
        </div>
      </aside>
      <main ref={main} tabIndex={-1} className="min-w-0 flex-1 overflow-y-auto outline-none">
        <div className="mx-auto w-full max-w-[72rem] px-6 py-8">
          {/* The agent itself can't be read: said once here, not again by each page. */}
          {readError != null && <StaleBanner>{staleLine(readError, data.fetched_at)}</StaleBanner>}
          <HeadingFocusContext.Provider value={headingFocus}>
            <ReachabilityContext.Provider value={reachability}>
              <SnoozeContext.Provider value={snoozeInfo}>{content}</SnoozeContext.Provider>
            </ReachabilityContext.Provider>
          </HeadingFocusContext.Provider>
        </div>
      </main>
      {editor.mode !== "closed" && plan && workspaceId && (
        <MonitorEditor
          workspaceId={workspaceId}
          plan={plan}
          monitor={editor.mode === "editing" ? editor.monitor : null}
          onClose={() => setEditor({ mode: "closed" })}
          onSaved={onSaved}
        />
      )}
    </div>
  );
}

import { CloudOff, ExternalLink, LogIn, Power } from "lucide-react";
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { localApi, type Monitor, type State } from "../lib";
import { latencyText } from "./latency";
import { Beacon, Button } from "../ui";
import { createMonitorSorter, displayStatus } from "./monitorDisplay";
import { StatusBadge } from "./StatusBadge";
import { serviceProblem, staleLine } from "./stale";
import { downCount, trayHeadline } from "./trayHeadline";

export interface TrayViewProps {
  state: State;
  /** The error of a failed state read; the last state stays shown. */
  readError?: string | null;
}

const SHOWN = 7;
const NO_MONITORS: Monitor[] = [];

// Failures of these calls show nothing: the agent's window either appears or it doesn't.
const quietly = (call: () => Promise<unknown>) => () => void call().catch(() => undefined);

/**
 * Whether the element's content is taller than the element. A region that
 * scrolls is made focusable, so that it can be scrolled from the keyboard.
 */
function useOverflows<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Set only when it differs: setting the same value still costs a render
    // now and then, and the observer reports once on every poll's redraw.
    const measure = () => {
      const now = el.scrollHeight > el.clientHeight + 1;
      if (now !== overflows) setOverflows(now);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    for (const child of Array.from(el.children)) observer.observe(child);
    return () => observer.disconnect();
  });
  return [ref, overflows] as const;
}

export function TrayView({ state, readError }: TrayViewProps) {
  const signedIn = state.account.signed_in;
  const monitors = state.data?.monitors;
  // Sorted again only when a poll changes the order.
  const [sortMonitors] = useState(createMonitorSorter<Monitor>);
  const sorted = useMemo(() => sortMonitors(monitors ?? NO_MONITORS), [sortMonitors, monitors]);
  const shown = sorted.slice(0, SHOWN);
  const rest = sorted.length - shown.length;
  const down = downCount(monitors);
  const headline = trayHeadline(signedIn, monitors);
  // The tray has no banner: a failed read of the agent itself goes in the same line.
  const problem = signedIn ? (readError ?? serviceProblem(state.data)) : null;
  const stale = problem ? staleLine(problem, state.data?.fetched_at) : null;
  const [body, overflows] = useOverflows<HTMLDivElement>();

  return (
    <div className="flex h-full flex-col overflow-hidden rounded-xl border border-border bg-popover text-popover-foreground">
      <header className="flex items-center gap-3 border-b border-border p-4">
        <Beacon />
        <div className="min-w-0">
          <h1 className={`font-medium ${down > 0 ? "text-status-down-foreground" : ""}`}>{headline}</h1>
          <div className="truncate text-xs text-muted-foreground">
            {state.data?.workspace?.workspace?.name ?? "Tarnwick"}
          </div>
          <div role="status" className="text-xs text-destructive">
            {stale && (
              <span className="flex items-center gap-1">
                <CloudOff aria-hidden className="size-3 shrink-0" />
                {stale}
              </span>
            )}
          </div>
        </div>
      </header>
      <div
        ref={body}
        className="min-h-0 flex-1 overflow-y-auto outline-none focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:ring-inset"
        {...(overflows ? { tabIndex: 0, role: "region", "aria-label": "Monitors" } : {})}
      >
        {signedIn ? (
          <ul className="py-1.5">
            {shown.map((m) => {
              const status = displayStatus(m);
              return (
                <li key={m.id} className="flex h-9 items-center gap-2 px-4">
                  <span className="min-w-0 flex-1 truncate text-sm">{m.name}</span>
                  {status === "up" && (
                    <span className="text-xs text-muted-foreground tabular-nums">{latencyText(m.last_latency_ms)}</span>
                  )}
                  <StatusBadge status={status} />
                </li>
              );
            })}
            {rest > 0 && <li className="px-4 py-1 text-xs text-muted-foreground">and {rest} more</li>}
          </ul>
        ) : (
          <p className="p-4 text-sm text-muted-foreground">
            Sign in to see your monitors here and get notified when one goes down.
          </p>
        )}
      </div>
      <footer className="space-y-2 border-t border-border bg-muted/50 p-3">
        <Button size="lg" className="w-full" onClick={quietly(localApi.show)}>
          {signedIn ? <ExternalLink aria-hidden /> : <LogIn aria-hidden />}
          {signedIn ? "Open dashboard" : "Sign in"}
        </Button>
        <div className="grid grid-cols-2 gap-2">
          <Button variant="outline" onClick={quietly(() => localApi.open("/app"))}>
            Web app
          </Button>
          <Button variant="outline" onClick={quietly(localApi.quit)}>
            <Power aria-hidden />
            Quit
          </Button>
        </div>
      </footer>
    </div>
  );
}

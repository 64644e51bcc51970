import { createContext, useContext } from "react";
import { TriangleAlert } from "lucide-react";
import { formatClock, type State, type Timestamp } from "../lib";
import { ErrorBox } from "../ui";

/** What the overview and the other views say while the desktop reports no network. */
export const OFFLINE_TEXT = "You're offline";

/**
 * Why the service data the agent holds may be old, or null while it is fresh:
 * the desktop says the network is gone (then the failed polls are expected and
 * not told), else the error of the agent's last poll.
 */
export function serviceProblem(data: State["data"] | null | undefined): string | null {
  if (data?.offline) return OFFLINE_TEXT;
  return data?.error || null;
}

/** The one form every view uses for old data: the problem, then when the data shown was fetched. */
export function staleLine(problem: string, since: Timestamp | null | undefined): string {
  return since != null ? `${problem} · showing data from ${formatClock(since)}` : problem;
}

/**
 * What the dashboard knows about the agent, for the views that read the
 * service themselves: while the agent can't be read the dashboard's banner
 * says so once, and while the desktop is offline the views say that rather
 * than their own failed reads.
 */
export interface Reachability {
  agentDown: boolean;
  offline: boolean;
}
export const ReachabilityContext = createContext<Reachability>({ agentDown: false, offline: false });

/** The stale line of a view's own loader over data it keeps showing, or null. */
export function useLoaderStaleLine(error: string | null, since: Timestamp | null): string | null {
  const { agentDown, offline } = useContext(ReachabilityContext);
  if (!error || agentDown) return null;
  return staleLine(offline ? OFFLINE_TEXT : error, since);
}

/** A failed read over data that stays on screen, in the stale line's words. */
export function StaleBanner({ children }: { children: string }) {
  return (
    <ErrorBox className="mb-4" icon={<TriangleAlert aria-hidden className="mt-0.5 size-4 shrink-0" />}>
      {children}
    </ErrorBox>
  );
}

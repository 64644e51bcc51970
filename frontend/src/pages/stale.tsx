import { TriangleAlert } from "lucide-react";
import { formatClock, type State, type Timestamp } from "../lib";

// The agent's text for a service it cannot reach starts like this (lower case, as it may stand inside another).
const OFFLINE = /^can't reach tarnwick/i;

/**
 * The line that says the shown data is old, or null while it is fresh: the
 * agent itself can't be read (readError), or its last poll of the service
 * failed (data.error). Words, so it does not depend on colour.
 */
export function staleLine(data: State["data"] | null | undefined, readError: string | null | undefined): string | null {
  let problem: string | null = null;
  if (readError) problem = "Can't reach Tarnwick";
  else if (data?.error) problem = OFFLINE.test(data.error) ? "Can't reach Tarnwick" : data.error.replace(/\.$/, "");
  if (!problem) return null;
  return data?.fetched_at ? `${problem} · data from ${formatClock(data.fetched_at)}` : problem;
}

/** A failed read over data that stays on screen: the error and the time of the data shown. */
export function StaleBanner({ error, since }: { error: string; since: Timestamp | null }) {
  return (
    <div
      role="alert"
      className="mb-4 flex items-start gap-2 rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive"
    >
      <TriangleAlert aria-hidden className="mt-0.5 size-4 shrink-0" />
      <span>
        {error}
        {since != null && ` · showing data from ${formatClock(since)}`}
      </span>
    </div>
  );
}

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { apiRequest, errorText, RequestError } from "./api";
import { timed } from "./benchTiming";
import { keepUnchanged } from "./keepUnchanged";
import { localApi } from "./localApi";
import { applyStateChange, isStateChange, StateChangeMismatch } from "./stateChange";
import type { State } from "./types";

export const STATE_INTERVAL_MS = 2000;

export interface StateLoader {
  /** The last good state; null until the first successful read. */
  state: State | null;
  /** errorText of the last failed read; null after a success. */
  error: string | null;
  /** One read now; resolves when the answer of a read begun after the call has been applied. */
  reload: () => Promise<void>;
}

// Fills the parts of the record that the views rely on, so that a partial
// answer cannot break them; an answer that is not a state at all is a failure.
function normalizeState(raw: unknown): State {
  if (
    raw === null ||
    typeof raw !== "object" ||
    !("account" in raw) ||
    typeof raw.account !== "object" ||
    raw.account === null
  ) {
    throw new Error("The agent sent an answer that is not its state.");
  }
  const s = raw as Partial<State> & { account: State["account"] };
  return {
    ...s,
    account: s.account,
    login: s.login ?? { status: "" },
    data: s.data ?? {},
    settings: s.settings ?? { start_with_windows: false, notify: false },
    nav: s.nav ?? { seq: 0 },
    site: s.site ?? "",
    version: s.version ?? "",
  };
}

const hidden = () => document.visibilityState === "hidden";

/**
 * Runs `onTick` every intervalMs while the page is visible, and once when it
 * is shown again: a hidden window does no work that nobody sees.
 */
function useVisibleInterval(onTick: (() => void) | null, intervalMs: number) {
  useEffect(() => {
    if (!onTick || intervalMs <= 0) return;
    const timer = setInterval(() => {
      if (!hidden()) onTick();
    }, intervalMs);
    const onVisibility = () => {
      if (!hidden()) onTick();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [onTick, intervalMs]);
}

/**
 * Reads GET /api/state now and every 2 s for as long as the component lives,
 * while the page is visible (a hidden window reads once when shown again).
 * Each read names the state it holds ("?since=TAG"), so an unchanged state
 * costs an empty 304 answer and no render, and a changed one comes as the
 * agent's change answer: only the parts and monitors that changed, laid over
 * the state held so that everything else keeps its objects and the views
 * redraw only what changed. A whole answer (the first, or when the agent no
 * longer knows the tag) keeps the objects of the parts equal to those held. One read runs at a time, so an older answer
 * never replaces a newer one: a tick that finds a read running is skipped, and
 * reloads asked for meanwhile share one read after it. A failure keeps the
 * last state.
 */
export function useStateLoader(intervalMs: number = STATE_INTERVAL_MS): StateLoader {
  const [state, setState] = useState<State | null>(null);
  const [error, setError] = useState<string | null>(null);

  // The state held with its tag, kept out of React state so an unchanged
  // answer renders nothing; a change answer is applied to exactly this state.
  const held = useRef<{ state: State; tag: string | null } | null>(null);
  const reading = useRef(false);
  const wanted = useRef(false);
  const waiting = useRef<(() => void)[]>([]);

  // The next state from one answer, or null when the answer is a change that
  // doesn't fit the state held (then nothing is held any more).
  const take = useCallback((answer: unknown, etag: string | null): { state: State; tag: string | null } | null => {
    const was = held.current;
    if (isStateChange(answer)) {
      if (!was || answer.since !== was.tag) return null;
      try {
        return { state: timed("state-compare", () => applyStateChange(was.state, answer)), tag: answer.tag };
      } catch (err) {
        if (err instanceof StateChangeMismatch) return null;
        throw err;
      }
    }
    const whole = normalizeState(answer);
    // A whole answer is fresh: its parts equal to those held are swapped for the held ones.
    return { state: timed("state-compare", () => keepUnchanged(was?.state ?? null, whole)), tag: etag };
  }, []);

  const readOnce = useCallback(async () => {
    try {
      // A change that doesn't fit is dropped with the state's tag, and the
      // whole state read at once.
      for (let attempt = 0; attempt < 2; attempt++) {
        const got = await localApi.stateSince(held.current?.tag ?? null, (text) =>
          timed("state-parse", () => JSON.parse(text) as unknown),
        );
        if (got === null) break;
        const next = take(got.value, got.etag);
        if (next === null) {
          held.current = null;
          if (attempt === 1) throw new Error("The agent sent a change to a state the page doesn't hold.");
          continue;
        }
        held.current = next;
        setState(next.state);
        break;
      }
      setError(null);
    } catch (err) {
      setError(errorText(err));
    }
  }, [take]);

  const reload = useCallback(
    () =>
      new Promise<void>((resolve) => {
        waiting.current.push(resolve);
        wanted.current = true;
        if (reading.current) return;
        reading.current = true;
        void (async () => {
          while (wanted.current) {
            wanted.current = false;
            const done = waiting.current.splice(0);
            await readOnce();
            for (const d of done) d();
          }
          reading.current = false;
        })();
      }),
    [readOnce],
  );

  const tick = useCallback(() => {
    if (!reading.current) void reload();
  }, [reload]);

  useEffect(() => {
    void reload();
  }, [reload]);
  useVisibleInterval(tick, intervalMs);

  return { state, error, reload };
}

export interface ServiceLoader<T> {
  data: T | null;
  error: string | null;
  /** The HTTP status of the failure in `error` when the agent answered it (404: gone); else null. */
  errorStatus: number | null;
  /** When the data last arrived (ms since the epoch); null while there is none. */
  updatedAt: number | null;
  /** Reads now; resolves when the answer has been applied (or dropped). */
  reload: () => Promise<void>;
}

/**
 * Loads one pass-through path ("/monitors/abc", without "/api/v1") for a view:
 * once, and again every intervalMs when that is above 0, while the page is
 * visible (a hidden window reads once when shown again). A change of path or
 * interval clears data and error and starts over; no path reads nothing.
 * Answers that arrive for a path that is no longer current, or after the
 * answer of a later read, are dropped; a failure sets the error and keeps
 * the data.
 */
export function useServiceLoader<T = unknown>(
  path: string | null | undefined,
  intervalMs: number = 0,
): ServiceLoader<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [errorStatus, setErrorStatus] = useState<number | null>(null);
  const [updatedAt, setUpdatedAt] = useState<number | null>(null);
  // A new path or interval starts over with nothing shown (state adjusted while rendering, not in an effect).
  const key = `${path || ""}\u0000${intervalMs}`;
  const [loadedKey, setLoadedKey] = useState(key);
  if (key !== loadedKey) {
    setLoadedKey(key);
    setData(null);
    setError(null);
    setErrorStatus(null);
    setUpdatedAt(null);
  }
  const current = useRef<string | null>(null);
  const started = useRef(0);
  const applied = useRef(0);

  // The answer is applied in the request's callbacks, never while the read is started.
  const read = useCallback((p: string): Promise<void> => {
    const n = ++started.current;
    const fresh = () => current.current === p && n > applied.current;
    return apiRequest<T>("GET", "/api/v1" + p).then(
      (answer) => {
        if (!fresh()) return;
        applied.current = n;
        setData(answer === undefined ? null : answer);
        setError(null);
        setErrorStatus(null);
        setUpdatedAt(Date.now());
      },
      (err: unknown) => {
        if (!fresh()) return;
        applied.current = n;
        setError(errorText(err));
        setErrorStatus(err instanceof RequestError ? err.status : null);
      },
    );
  }, []);

  useEffect(() => {
    const p = path || null;
    current.current = p;
    if (p) void read(p);
    return () => {
      current.current = null;
    };
  }, [path, intervalMs, read]);

  const tick = useMemo(() => (path ? () => void read(path) : null), [path, read]);
  useVisibleInterval(tick, intervalMs);

  const reload = useCallback(async () => {
    const p = current.current;
    if (p) await read(p);
  }, [read]);

  return { data, error, errorStatus, updatedAt, reload };
}

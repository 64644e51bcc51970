import { useCallback, useEffect, useRef, useState } from "react";
import { apiRequest, errorText } from "./api";
import { keepUnchanged } from "./keepUnchanged";
import { localApi } from "./localApi";
import type { State } from "./types";

export const STATE_INTERVAL_MS = 2000;

export interface StateLoader {
  /** The last good state; null until the first successful read. */
  state: State | null;
  /** errorText of the last failed read; null after a success. */
  error: string | null;
  /** When the last good state arrived (ms since the epoch); null before that. */
  updatedAt: number | null;
  /** One read now; resolves when its answer has been applied. */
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

/**
 * Reads GET /api/state now and every 2 s for as long as the component lives,
 * while the page is visible (a hidden window reads once when shown again).
 * Each read names the state it holds, so an unchanged state costs an empty
 * 304 answer and no render; a changed state keeps the objects of the parts
 * that did not change (the monitor list when only the time moved on), so the
 * views redraw only what changed. Answers are applied in the order they
 * arrive; a failure keeps the last state.
 */
export function useStateLoader(intervalMs: number = STATE_INTERVAL_MS): StateLoader {
  const [state, setState] = useState<State | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [updatedAt, setUpdatedAt] = useState<number | null>(null);

  // The tag of the state held, and when the agent last confirmed it: kept
  // out of React state so an unchanged answer renders nothing.
  const etag = useRef<string | null>(null);
  const confirmedAt = useRef<number | null>(null);

  const reload = useCallback(async () => {
    try {
      const got = await localApi.stateIfChanged(etag.current);
      confirmedAt.current = Date.now();
      if (got === null) {
        setError(null);
        return;
      }
      const next = normalizeState(got.value);
      etag.current = got.etag;
      setState((prev) => keepUnchanged(prev, next));
      setError(null);
      setUpdatedAt(confirmedAt.current);
    } catch (err) {
      setUpdatedAt(confirmedAt.current);
      setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    void reload();
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") void reload();
    }, intervalMs);
    const onVisibility = () => {
      if (document.visibilityState === "visible") void reload();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [reload, intervalMs]);

  return { state, error, updatedAt, reload };
}

export interface ServiceLoader<T> {
  data: T | null;
  error: string | null;
  /** When the data last arrived (ms since the epoch); null while there is none. */
  updatedAt: number | null;
  /** Reads now; resolves when the answer has been applied (or dropped). */
  reload: () => Promise<void>;
}

/**
 * Loads one pass-through path ("/monitors/abc", without "/api/v1") for a view:
 * once, and again every intervalMs when that is above 0. A change of path or
 * interval clears data and error and starts over; no path reads nothing.
 * Answers that arrive for a path that is no longer current are dropped; a
 * failure sets the error and keeps the data.
 */
export function useServiceLoader<T = unknown>(
  path: string | null | undefined,
  intervalMs: number = 0,
): ServiceLoader<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [updatedAt, setUpdatedAt] = useState<number | null>(null);
  const current = useRef<string | null>(path ?? null);
  const alive = useRef(true);

  const read = useCallback(async (p: string) => {
    try {
      const answer = await apiRequest<T>("GET", "/api/v1" + p);
      if (!alive.current || current.current !== p) return;
      setData(answer === undefined ? null : answer);
      setError(null);
      setUpdatedAt(Date.now());
    } catch (err) {
      if (!alive.current || current.current !== p) return;
      setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    const p = path || null;
    current.current = p;
    setData(null);
    setError(null);
    setUpdatedAt(null);
    if (!p) return;
    void read(p);
    if (intervalMs <= 0) return;
    const timer = setInterval(() => void read(p), intervalMs);
    return () => clearInterval(timer);
  }, [path, intervalMs, read]);

  const reload = useCallback(async () => {
    const p = current.current;
    if (p) await read(p);
  }, [read]);

  return { data, error, updatedAt, reload };
}

/** The same hooks under the names the rest of the dashboard uses in prose. */
export const stateLoader = useStateLoader;
export const serviceLoader = useServiceLoader;

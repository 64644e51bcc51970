// The agent's change answer (GET /api/state?since=TAG) and applying it to the
// state held. The agent compares monitors by value once per poll and sends
// only what changed; here the change is laid over the state held without
// touching any of its objects, so every part and monitor that did not change
// keeps its identity and the memoised views pass over it.
import type { Data, Monitor, State } from "./types";

export interface MonitorListChange {
  /** The whole list, instead of the three below. */
  list?: Monitor[];
  /** Monitors whose value changed, and new ones. */
  changed?: Monitor[];
  /** Ids of monitors that are gone. */
  removed?: string[];
  /** Every id in the new order; only when the order changed. */
  order?: string[];
}

export interface StateChange {
  /** The tag of the state the change starts from. */
  since: string;
  /** The tag of the state it leads to. */
  tag: string;
  /** Top-level parts (other than data) that changed, whole. */
  parts?: Partial<Omit<State, "data">>;
  /** Members of data (other than monitors) that changed or appeared, whole. */
  data?: Partial<Omit<Data, "monitors">>;
  /** Members of data that are gone. */
  data_removed?: string[];
  monitors?: MonitorListChange;
}

/** Whether an answer of GET /api/state is a change answer rather than a whole state. */
export function isStateChange(answer: unknown): answer is StateChange {
  return (
    answer !== null &&
    typeof answer === "object" &&
    typeof (answer as StateChange).since === "string" &&
    typeof (answer as StateChange).tag === "string" &&
    !("account" in answer)
  );
}

/** Raised when a change does not fit the state it is applied to; the caller reads the whole state again. */
export class StateChangeMismatch extends Error {
  constructor(message: string) {
    super(message);
    this.name = "StateChangeMismatch";
  }
}

function applyMonitors(held: readonly Monitor[] | null | undefined, change: MonitorListChange): Monitor[] {
  if (change.list) return change.list;
  if (!held) throw new StateChangeMismatch("a change to a monitor list the page does not hold");
  const changed = new Map<string, Monitor>();
  for (const m of change.changed ?? []) changed.set(m.id, m);
  if (change.order) {
    const byId = new Map<string, Monitor>();
    for (const m of held) byId.set(m.id, m);
    return change.order.map((id) => {
      const m = changed.get(id) ?? byId.get(id);
      if (!m) throw new StateChangeMismatch(`monitor ${id} is neither held nor sent`);
      return m;
    });
  }
  const removed = new Set(change.removed ?? []);
  const out: Monitor[] = [];
  let placed = 0;
  for (const m of held) {
    if (removed.has(m.id)) continue;
    const now = changed.get(m.id);
    if (now) placed++;
    out.push(now ?? m);
  }
  if (out.length !== held.length - removed.size || placed !== changed.size) {
    throw new StateChangeMismatch("the change names monitors the page does not hold");
  }
  return out;
}

/**
 * The state that `change` leads to from `held`: new objects only along the
 * path to what changed (the state record, its data record and the monitor
 * list when they did), everything else taken from `held` as it is. `held` is
 * never modified.
 */
export function applyStateChange(held: State, change: StateChange): State {
  let data: Data = held.data;
  const dataChanged = change.data !== undefined || (change.data_removed?.length ?? 0) > 0 || !!change.monitors;
  if (dataChanged) {
    const next: Record<string, unknown> = { ...held.data, ...change.data };
    for (const k of change.data_removed ?? []) delete next[k];
    if (change.monitors) next.monitors = applyMonitors(held.data.monitors, change.monitors);
    data = next as Data;
  }
  if (!change.parts && data === held.data) return held;
  return { ...held, ...change.parts, data };
}

const hasOwn = Object.prototype.hasOwnProperty;

/**
 * `next` with every part that equals the same part of `prev` replaced by
 * prev's own object, so records that did not change keep their identity from
 * one read to the next and memoised views skip them. When nothing changed the
 * result is `prev` itself. For parsed JSON (plain objects, arrays and
 * primitives); list items are matched by position.
 *
 * `next` must be fresh (just parsed, held by nobody else): its parts are
 * swapped in place rather than copied, because a state of a thousand monitors
 * is a few hundred thousand values and copying it on every poll cost more than
 * the comparison itself. `prev` is never touched. Parts of `next` in
 * `changed` are known to be new (a monitor whose text changed) and are taken
 * without a look.
 */
export function keepUnchanged<T>(prev: unknown, next: T, changed: ReadonlySet<unknown> = NONE): T {
  return keep(prev, next, changed) as T;
}

const NONE: ReadonlySet<unknown> = new Set();

function keep(prev: unknown, next: unknown, changed: ReadonlySet<unknown>): unknown {
  if (Object.is(prev, next)) return prev;
  if (typeof prev !== "object" || prev === null || typeof next !== "object" || next === null) return next;
  if (changed.has(next)) return next;
  if (Array.isArray(next)) {
    if (!Array.isArray(prev)) return next;
    let same = prev.length === next.length;
    for (let i = 0; i < next.length; i++) {
      const was = prev[i] as unknown;
      const kept = keep(was, next[i], changed);
      if (kept !== was) same = false;
      else next[i] = kept;
    }
    return same ? prev : next;
  }
  if (Array.isArray(prev)) return next;
  const from = prev as Record<string, unknown>;
  const to = next as Record<string, unknown>;
  let same = true;
  let count = 0;
  for (const k in to) {
    if (!hasOwn.call(to, k)) continue;
    count++;
    const was = from[k];
    const kept = keep(was, to[k], changed);
    if (kept !== was || !hasOwn.call(from, k)) same = false;
    else if (kept !== to[k]) to[k] = kept;
  }
  if (same) {
    for (const k in from) if (hasOwn.call(from, k) && --count < 0) break;
    same = count === 0;
  }
  return same ? prev : next;
}

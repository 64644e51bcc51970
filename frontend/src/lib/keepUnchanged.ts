function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

/**
 * `next` with every part that equals the same part of `prev` replaced by
 * prev's own object, so records that did not change keep their identity from
 * one read to the next and memoised views skip them. When nothing changed the
 * result is `prev` itself. For parsed JSON (plain objects, arrays and
 * primitives); list items are matched by position.
 */
export function keepUnchanged<T>(prev: unknown, next: T): T {
  if (Object.is(prev, next)) return prev as T;
  if (Array.isArray(prev) && Array.isArray(next)) {
    let same = prev.length === next.length;
    const out = next.map((v, i) => {
      const kept = keepUnchanged(prev[i], v);
      if (kept !== prev[i]) same = false;
      return kept;
    });
    return (same ? prev : out) as T;
  }
  if (isRecord(prev) && isRecord(next)) {
    const keys = Object.keys(next);
    let same = keys.length === Object.keys(prev).length;
    const out: Record<string, unknown> = {};
    for (const k of keys) {
      const kept = keepUnchanged(prev[k], next[k]);
      if (kept !== prev[k] || !(k in prev)) same = false;
      out[k] = kept;
    }
    return (same ? prev : out) as T;
  }
  return next;
}

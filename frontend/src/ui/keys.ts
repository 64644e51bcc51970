export interface StepOptions {
  /** Which arrows step: ArrowLeft/ArrowRight (the default) or ArrowUp/ArrowDown. */
  axis?: "horizontal" | "vertical";
  /** Stepping past an end goes on at the other; by default it stops at the end. */
  wrap?: boolean;
  /** Which items can be reached, by index (all by default); steps and Home/End pass over the others. */
  enabled?: readonly boolean[];
  /** Escape gives null (the cursor goes away). */
  clearOnEscape?: boolean;
}

/**
 * The arrow-key stepping of every roving cursor (menus, tabs, the check strip,
 * the chart): where a cursor at `at` over the items first..last goes for a key.
 * The axis's arrows step, Home and End jump to the first and last reachable
 * item; undefined for any other key (and null for Escape when asked).
 */
export function stepIndex(
  key: string,
  at: number,
  first: number,
  last: number,
  { axis = "horizontal", wrap = false, enabled, clearOnEscape = false }: StepOptions = {},
): number | null | undefined {
  const n = last - first + 1;
  const reachable = (i: number) => !enabled || !!enabled[i];
  // The first reachable item from `from` in direction `dir`, or `at` when there is none.
  const find = (from: number, dir: 1 | -1) => {
    for (let k = 0, i = from; k < n; k++, i += dir) {
      if (wrap) i = first + ((((i - first) % n) + n) % n);
      else if (i < first || i > last) return at;
      if (reachable(i)) return i;
    }
    return at;
  };
  const [back, forward] = axis === "horizontal" ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  switch (key) {
    case forward:
      return find(at + 1, 1);
    case back:
      return find(at - 1, -1);
    case "Home":
      return find(first, 1);
    case "End":
      return find(last, -1);
    case "Escape":
      return clearOnEscape ? null : undefined;
    default:
      return undefined;
  }
}

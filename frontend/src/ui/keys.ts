/**
 * Where a cursor over the items first..last goes for a key: ArrowLeft and
 * ArrowRight step (stopping at the ends), Home and End jump, Escape clears it
 * (null); undefined for any other key. `at` is the current item.
 */
export function stepCursor(key: string, at: number, first: number, last: number): number | null | undefined {
  switch (key) {
    case "ArrowLeft":
      return Math.max(first, at - 1);
    case "ArrowRight":
      return Math.min(last, at + 1);
    case "Home":
      return first;
    case "End":
      return last;
    case "Escape":
      return null;
    default:
      return undefined;
  }
}

// Choices that depend on the workspace's plan or on other values of the form.
import { CHECK_INTERVALS, SLOW_WINDOWS } from "./model";

export interface SelectChoice {
  value: number;
  label: string;
  disabled: boolean;
}

/** Check intervals; those below the plan's minimum carry the plan that has them. */
export function intervalChoices(minIntervalSec: number): SelectChoice[] {
  return CHECK_INTERVALS.map(({ value, label }) => {
    if (value >= minIntervalSec) return { value, label, disabled: false };
    return { value, label: `${label} (${value >= 60 ? "Birch" : "Crest"})`, disabled: true };
  });
}

/** Slow-alert windows; a window that holds fewer than three checks is disabled. */
export function slowWindowChoices(intervalSec: number): SelectChoice[] {
  return SLOW_WINDOWS.map(({ value, label }) =>
    value < 3 * intervalSec
      ? { value, label: `${label} (too few checks)`, disabled: true }
      : { value, label, disabled: false },
  );
}

/**
 * Adds the current value when it is not among the choices (a monitor saved with an
 * interval that the list no longer offers), so that the select shows what will be sent.
 */
export function withCurrent<C extends { value: number; label: string }>(
  choices: C[],
  current: number,
  label: (value: number) => string,
): (C | SelectChoice)[] {
  if (choices.some((c) => c.value === current)) return choices;
  const extra: SelectChoice = { value: current, label: label(current), disabled: false };
  return [...choices, extra].sort((a, b) => a.value - b.value);
}

const REGION_NAMES: ReadonlyArray<[string[], string]> = [
  [["california", "us-west", "us-west1", "us-west2"], "California, US"],
  [["virginia", "us-east", "us-east1", "us-east4"], "Virginia, US"],
  [["amsterdam", "eu-west", "europe-west4"], "Amsterdam, NL"],
  [["singapore", "ap-south", "ap-southeast", "asia-southeast1"], "Singapore"],
  [["mumbai", "ap-south-1", "india"], "Mumbai, IN"],
];

export function regionLabel(id: string): string {
  if (id === "primary") return "Our main server";
  const lower = id.toLowerCase();
  const known = REGION_NAMES.find(([ids]) => ids.includes(lower));
  if (known) return known[1];
  return id
    .split(/[-_]+/)
    .filter((word) => word !== "")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

export interface RegionsAnswer {
  main?: string;
  probes?: string[] | null;
}

export interface RegionChoice {
  value: string;
  label: string;
}

/** The value that stands for the service's main region. */
export const MAIN_REGION = "main";

/** Region choices, or null when the answer offers no probes. */
export function regionChoices(answer: RegionsAnswer | null | undefined, chooseRegion: boolean): RegionChoice[] | null {
  const probes = answer?.probes;
  if (!Array.isArray(probes) || probes.length === 0) return null;
  return [
    { value: MAIN_REGION, label: regionLabel(answer?.main ?? "") },
    ...probes.map((id) => ({ value: id, label: chooseRegion ? regionLabel(id) : `${regionLabel(id)} (Birch)` })),
  ];
}

/**
 * The selection after ticking or unticking one region: in the order of the choices,
 * and never empty (unticking the last region is ignored).
 */
export function toggleRegion(selected: string[], value: string, on: boolean, choices: RegionChoice[]): string[] {
  const next = on ? (selected.includes(value) ? selected : [...selected, value]) : selected.filter((v) => v !== value);
  if (next.length === 0) return selected;
  return choices.map((c) => c.value).filter((v) => next.includes(v));
}

export function regionNote(selectedCount: number, chooseRegion: boolean): string {
  if (selectedCount > 1)
    return "Each selected region checks every interval. You're alerted when most of them can't reach it.";
  if (chooseRegion)
    return "Pick the region nearest your users, or several to check from each of them. With one, the other regions confirm a failure before anyone is alerted.";
  return "When a check fails, the other regions confirm it before anyone is alerted. Birch and Crest can check from several regions every interval.";
}

/** How many requests an LLM check makes on the user's key in a month. */
export function llmEstimateText(intervalSec: number, regionCount: number, locale?: string): string {
  const perRegion = Math.round((30 * 86400) / intervalSec);
  const total = perRegion * Math.max(1, regionCount);
  const across = regionCount > 1 ? `, across ${regionCount} regions` : "";
  return `About ${total.toLocaleString(locale)} requests a month on your key at this interval${across}. A failed check is retried once from the same region, not confirmed from the others.`;
}

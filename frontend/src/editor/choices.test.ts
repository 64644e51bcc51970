import { describe, expect, it } from "vitest";
import {
  intervalChoices,
  llmEstimateText,
  regionChoices,
  regionLabel,
  regionNote,
  slowWindowChoices,
  toggleRegion,
  withCurrent,
} from "./choices";

describe("intervalChoices", () => {
  const enabled = (min: number) =>
    intervalChoices(min)
      .filter((c) => !c.disabled)
      .map((c) => c.value);
  const locked = (min: number) =>
    intervalChoices(min)
      .filter((c) => c.disabled)
      .map((c) => c.label);

  it("marks intervals below the plan's minimum with the plan that has them", () => {
    expect(locked(300)).toEqual(["30 seconds (Crest)", "1 minute (Birch)"]);
    expect(enabled(300)).toEqual([300, 900, 1800, 3600]);
    expect(locked(60)).toEqual(["30 seconds (Crest)"]);
    expect(enabled(60)).toEqual([60, 300, 900, 1800, 3600]);
    expect(locked(30)).toEqual([]);
  });

  it("adds a saved interval that the list does not offer, in order", () => {
    const choices = withCurrent(intervalChoices(60), 120, (v) => `${v / 60} min`);
    expect(choices.map((c) => c.value)).toEqual([30, 60, 120, 300, 900, 1800, 3600]);
    expect(withCurrent(intervalChoices(60), 300, String)).toHaveLength(6);
  });
});

describe("slowWindowChoices", () => {
  it.each([
    [60, []],
    [300, ["5 minutes (too few checks)"]],
    [
      1800,
      [
        "5 minutes (too few checks)",
        "15 minutes (too few checks)",
        "30 minutes (too few checks)",
        "1 hour (too few checks)",
      ],
    ],
  ])("interval %d disables windows shorter than three checks", (interval, disabled) => {
    expect(
      slowWindowChoices(interval)
        .filter((c) => c.disabled)
        .map((c) => c.label),
    ).toEqual(disabled);
  });
});

describe("regionLabel", () => {
  it.each([
    ["primary", "Our main server"],
    ["ap-south", "Singapore"],
    ["ap-south-1", "Mumbai, IN"],
    ["US-East4", "Virginia, US"],
    ["europe-west4", "Amsterdam, NL"],
    ["california", "California, US"],
    ["eu-central_2", "Eu Central 2"],
    ["sa--east__1", "Sa East 1"],
    ["tokyo", "Tokyo"],
  ])("%s reads %s", (id, label) => {
    expect(regionLabel(id)).toBe(label);
  });
});

describe("regions", () => {
  const answer = { main: "primary", probes: ["us-east", "ap-south-1"] };

  it("offers the main region first, then the probes, marked when the plan can't choose", () => {
    expect(regionChoices(answer, true)).toEqual([
      { value: "main", label: "Our main server" },
      { value: "us-east", label: "Virginia, US" },
      { value: "ap-south-1", label: "Mumbai, IN" },
    ]);
    expect(regionChoices(answer, false)?.map((c) => c.label)).toEqual([
      "Our main server",
      "Virginia, US (Birch)",
      "Mumbai, IN (Birch)",
    ]);
  });

  it.each([null, {}, { main: "primary", probes: [] }, { main: "primary", probes: null }])("no choices for %j", (a) => {
    expect(regionChoices(a, true)).toBeNull();
  });

  it("keeps the selection in choice order and never empty", () => {
    const choices = regionChoices(answer, true)!;
    expect(toggleRegion(["ap-south-1"], "main", true, choices)).toEqual(["main", "ap-south-1"]);
    expect(toggleRegion(["main", "ap-south-1"], "main", false, choices)).toEqual(["ap-south-1"]);
    const only = ["main"];
    expect(toggleRegion(only, "main", false, choices)).toBe(only);
  });

  it("explains what the selection means", () => {
    expect(regionNote(2, false)).toMatch(/^Each selected region/);
    expect(regionNote(1, true)).toMatch(/^Pick the region nearest/);
    expect(regionNote(1, false)).toMatch(/Birch and Crest can check from several regions/);
  });
});

describe("llmEstimateText", () => {
  it.each([
    [300, 2, "About 17,280 requests a month on your key at this interval, across 2 regions."],
    [300, 1, "About 8,640 requests a month on your key at this interval."],
    [3600, 0, "About 720 requests a month on your key at this interval."],
    [30, 3, "About 259,200 requests a month on your key at this interval, across 3 regions."],
  ])("interval %d, %d regions", (interval, regions, start) => {
    const text = llmEstimateText(interval, regions, "en-US");
    expect(text).toBe(`${start} A failed check is retried once from the same region, not confirmed from the others.`);
  });
});

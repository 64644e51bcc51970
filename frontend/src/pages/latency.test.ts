import { describe, expect, it } from "vitest";
import { latencyText } from "./latency";

describe("latencyText", () => {
  it.each([
    [155.53271000003073, "156 ms"],
    [999.4, "999 ms"],
    [999.6, "1.0 s"],
    [1250, "1.3 s"],
    [42, "42 ms"],
    [null, "–"],
    [undefined, "–"],
  ])("%s → %s", (v, want) => expect(latencyText(v)).toBe(want));
});

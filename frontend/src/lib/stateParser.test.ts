import { describe, expect, it } from "vitest";
import { createStateParser, monitorListStart } from "./stateParser";

const monitor = (id: string, extra = "") =>
  `{"id":"${id}","name":"${id} {\\"[x]\\"} \\\\","config":{"a":[1,{"b":"]"}]}${extra}}`;
// A monitor that holds what the agent writes between two monitors.
const nested = (id: string) => monitor(id, ',"steps":[{"id":1},{"id":2}]');
const stateText = (monitors: string, before = "", after = "") =>
  `{"account":{"signed_in":true},${before}"data":{"workspace":{"monitors":[9]},"monitors":${monitors},"fetched_at":"now"${after}}}`;

describe("the state parser", () => {
  it.each([
    ["a list of monitors", stateText(`[${monitor("a")},${monitor("b")},${monitor("c")}]`)],
    ["monitors that hold the gap between two", stateText(`[${nested("a")},${nested("b")},${monitor("c")}]`)],
    ["an empty list", stateText("[]")],
    ["one monitor", stateText(`[${monitor("a")}]`)],
    ["spaces around everything", stateText(` [ \n${monitor("a")} ,\n ${monitor("b")}\n ] `)],
    ["a list that is not of objects", stateText(`["x]", 1, null, [2]]`)],
    ["a monitors key elsewhere first", stateText(`[${monitor("a")}]`, `"nav":{"monitors":[1]},"x":"\\"data\\":{",`)],
    [
      "incidents after the list",
      stateText(`[${monitor("a")},${monitor("b")}]`, "", `,"incidents":[{"id":1},{"id":2}]`),
    ],
    ["no monitors", `{"account":{},"data":{"fetched_at":null}}`],
    ["no data", `{"account":{},"monitors":[1]}`],
    ["monitors that are not a list", stateText(`{"a":1}`)],
  ])("reads %s as JSON.parse does", (_, text) => {
    const { parse } = createStateParser();
    expect(parse(text)).toEqual(JSON.parse(text));
    // and again, from what it kept of the first answer
    expect(parse(text)).toEqual(JSON.parse(text));
  });

  it.each([
    ["a comma with no monitor after it", stateText(`[${monitor("a")},]`)],
    ["a missing comma", stateText(`[${monitor("a")} ${monitor("b")}]`)],
    ["an empty item", stateText(`[${monitor("a")},,${monitor("b")}]`)],
    ["a broken monitor", stateText(`[{"id":"a",}]`)],
    ["an unclosed list", `{"account":{},"data":{"monitors":[${monitor("a")}`],
    ["an unclosed string", `{"account":{},"data":{"monitors":["a]}}`],
    ["text after the state", stateText("[]") + "x"],
  ])("throws on %s", (_, text) => {
    expect(() => JSON.parse(text)).toThrow();
    const { parse } = createStateParser();
    expect(() => parse(text)).toThrow();
  });

  it("finds the monitor list only at data.monitors", () => {
    const text = stateText(`[${monitor("a")}]`, `"nav":{"monitors":[1]},"x":"\\"data\\":{\\"monitors\\":[",`);
    expect(text.slice(monitorListStart(text)).startsWith(`[${monitor("a")}]`)).toBe(true);
    expect(monitorListStart(`{"data":{"x":{"monitors":[]}},"monitors":[]}`)).toBe(-1);
  });

  it("gives back the objects of monitors whose text did not change", () => {
    const parser = createStateParser();
    type Parsed = { data: { monitors: { id: string; up?: boolean }[] } };
    const first = parser.parse(stateText(`[${monitor("a")},${monitor("b")},${monitor("c")}]`)) as Parsed;
    expect(parser.fresh.size).toBe(3);
    const second = parser.parse(
      stateText(`[${monitor("a")},${monitor("b", ',"up":false')},${monitor("c")}]`, "", ',"incidents":[]'),
    ) as Parsed;
    expect(second.data.monitors[0]).toBe(first.data.monitors[0]);
    expect(second.data.monitors[1]).not.toBe(first.data.monitors[1]);
    expect(second.data.monitors[1].up).toBe(false);
    expect(second.data.monitors[2]).toBe(first.data.monitors[2]);
    expect([...parser.fresh]).toEqual([second.data.monitors[1]]);
    // A monitor added in front moves the others: they are read again, and right.
    const moved = stateText(`[${nested("z")},${monitor("a")},${monitor("b")}]`);
    expect(parser.parse(moved)).toEqual(JSON.parse(moved));
    expect(parser.fresh.size).toBe(3);
    // An answer that fails to parse leaves what was kept as it was.
    expect(() => parser.parse(stateText(`[${monitor("z")},{]`))).toThrow();
    expect(parser.parse(moved)).toEqual(JSON.parse(moved));
  });
});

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

  // A monitor with recent checks, in the agent's form; `extra` goes after the list.
  const check = (t: number, extra = "") => `{"checked_at":"2026-01-01T00:00:0${t}Z","up":true${extra}}`;
  const withChecks = (id: string, list: string, extra = "") => `{"id":"${id}","name":"${id}","recent":${list}${extra}}`;

  it.each([
    ["checks", `[${check(1)},${check(2)}]`, ""],
    ["no checks", "[]", ""],
    ["spaces in the list", ` [ ${check(1)} ,\n ${check(2)} ] `, ""],
    ["a brace in a check's string", `[${check(1, ',"error":"} {x}"')},${check(2, ',"error":"},{"')}]`, ""],
    ["a check that nests", `[${check(1, ',"tls":{"ok":true}')},${check(2)}]`, ""],
    ["checks that are not records", `[1,"x",null]`, ""],
    ["fields after the list", `[${check(1)}]`, `,"tail":{"recent":[5]}`],
    ["a nested list of the same name first", `[${check(1)}]`, ""],
  ])("reads a monitor with %s as JSON.parse does", (name, list, extra) => {
    // The last case puts a "recent" of another record in front of the monitor's own.
    const m = (id: string, l: string) =>
      name.startsWith("a nested")
        ? `{"id":"${id}","ssl":{"recent":[${check(7)}]},"recent":${l}}`
        : withChecks(id, l, extra);
    const parser = createStateParser();
    const first = stateText(`[${m("a", list)},${m("b", "[]")}]`);
    expect(parser.parse(first)).toEqual(JSON.parse(first));
    // The next answer: the list moved on by a check, and b got its first.
    const moved = list.replace(/^\s*\[\s*/, `[${check(0)},`).replace(/,\s*\]\s*$/, "]");
    const second = stateText(`[${m("a", moved === list ? list : moved)},${m("b", `[${check(3)}]`)}]`);
    expect(parser.parse(second)).toEqual(JSON.parse(second));
  });

  it("throws on a broken check as JSON.parse does", () => {
    const parser = createStateParser();
    parser.parse(stateText(`[${withChecks("a", `[${check(1)}]`)}]`));
    for (const list of [`[${check(1)},]`, `[${check(1)} ${check(2)}]`, `[{"up":tru}]`, `[${check(1)}`]) {
      const text = stateText(`[${withChecks("a", list)}]`);
      expect(() => JSON.parse(text)).toThrow();
      expect(() => parser.parse(text)).toThrow();
    }
  });

  it("reads only the new checks of a monitor whose list moved on", () => {
    const parser = createStateParser();
    type Parsed = { data: { monitors: { recent: { checked_at: string }[] }[] } };
    const list = (from: number, to: number) =>
      `[${Array.from({ length: to - from + 1 }, (_, k) => check(from + k)).join(",")}]`;
    const first = parser.parse(stateText(`[${withChecks("a", list(1, 4))}]`)) as Parsed;
    const second = parser.parse(stateText(`[${withChecks("a", list(3, 6), ',"up":false')}]`)) as Parsed;
    const [was, now] = [first.data.monitors[0].recent, second.data.monitors[0].recent];
    expect(now.map((c) => c.checked_at.slice(-3))).toEqual(["03Z", "04Z", "05Z", "06Z"]);
    expect(now[0]).toBe(was[2]);
    expect(now[1]).toBe(was[3]);
    expect(was).not.toContain(now[2]);
    // A monitor added in front moves a: its checks are still found.
    const third = parser.parse(stateText(`[${withChecks("z", "[]")},${withChecks("a", list(4, 7))}]`)) as Parsed;
    expect(third.data.monitors[1].recent[0]).toBe(now[1]);
  });
});

import { describe, expect, it } from "vitest";
import { headersToText, textToHeaders } from "./headers";

describe("textToHeaders", () => {
  it.each([
    ["one header, spaces trimmed", "  X-Check :  secret  ", { "X-Check": "secret" }],
    ["a line starting with ':' is dropped", ": value\nX-A: 1", { "X-A": "1" }],
    ["a line without ':' is dropped", "Authorization Bearer x\nX-A: 1", { "X-A": "1" }],
    ["a later duplicate wins", "X-A: 1\nX-A: 2", { "X-A": "2" }],
    ["only the first ':' splits", "Authorization: Basic a:b", { Authorization: "Basic a:b" }],
    ["a name of only spaces is dropped", "   : v", {}],
    ["empty value kept", "X-Empty:", { "X-Empty": "" }],
    ["CRLF line ends", "A: 1\r\nB: 2\r\n", { A: "1", B: "2" }],
    ["empty text", "", {}],
  ])("%s", (_name, input, expected) => {
    expect(textToHeaders(input)).toEqual(expected);
  });

  it("keeps a header named __proto__ as a plain header", () => {
    const headers = textToHeaders("__proto__: x\nA: 1");
    expect(Object.getPrototypeOf(headers)).toBe(Object.prototype);
    expect(JSON.parse(JSON.stringify(headers))).toEqual({ ["__proto__"]: "x", A: "1" });
  });

  it("round-trips with headersToText in the record's order", () => {
    const text = headersToText({ B: "2", A: "x: y" });
    expect(text).toBe("B: 2\nA: x: y");
    expect(Object.entries(textToHeaders(text))).toEqual([
      ["B", "2"],
      ["A", "x: y"],
    ]);
    expect(headersToText(undefined)).toBe("");
    expect(headersToText(null)).toBe("");
  });
});

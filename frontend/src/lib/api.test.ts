import { afterEach, describe, expect, it, vi } from "vitest";
import { apiRequest, errorText, RequestError, serviceRequest, TransportError } from "./api";

function answer(status: number, body: string | null) {
  return vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(body, { status }));
}

afterEach(() => vi.unstubAllGlobals());

describe("apiRequest", () => {
  it("gives nothing for 204, even for a read", async () => {
    vi.stubGlobal("fetch", answer(204, null));
    await expect(apiRequest("GET", "/api/state")).resolves.toBeUndefined();
  });

  it("sends a body as JSON with its content type, and no header without one", async () => {
    const fetch = answer(200, '{"ok":true}');
    vi.stubGlobal("fetch", fetch);
    await expect(apiRequest("POST", "/api/login", { signup: false })).resolves.toEqual({ ok: true });
    expect(fetch.mock.calls[0][1]).toMatchObject({
      method: "POST",
      body: '{"signup":false}',
      headers: { "Content-Type": "application/json" },
    });

    await apiRequest("POST", "/api/refresh");
    expect(fetch.mock.calls[1][1]).toEqual({ method: "POST" });
  });

  it("treats a 2xx body that is not JSON as an empty object", async () => {
    vi.stubGlobal("fetch", answer(200, "<html>"));
    await expect(apiRequest("GET", "/api/state")).resolves.toEqual({});
  });

  it.each([
    ["a non-JSON body", 500, "Internal Server Error", "Request failed (500)."],
    ["an empty error text", 400, '{"error":""}', ""],
    ["the service text", 404, '{"error":"Monitor not found."}', "Monitor not found."],
    ["JSON without an error member", 502, '{"detail":"x"}', "Request failed (502)."],
  ])("raises a RequestError for %s", async (_name, status, body, message) => {
    vi.stubGlobal("fetch", answer(status, body));
    const err = await apiRequest("GET", "/api/v1/monitors").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(RequestError);
    expect(err).toMatchObject({ status, message });
  });

  it("says in its own words that the agent did not answer, rather than the browser's", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))),
    );
    const err = await apiRequest("GET", "/api/state").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(TransportError);
    expect(err).not.toBeInstanceOf(RequestError);
    expect(errorText(err)).toBe("Tarnwick isn't responding.");
  });
});

describe("serviceRequest", () => {
  it("prefixes the pass-through and defaults to GET", async () => {
    const fetch = answer(200, "[]");
    vi.stubGlobal("fetch", fetch);
    await serviceRequest("/monitors?limit=5");
    await serviceRequest("/incidents/7/updates", { method: "POST", body: { message: "x" } });
    expect(fetch.mock.calls[0][0]).toBe("/api/v1/monitors?limit=5");
    expect(fetch.mock.calls[0][1]).toEqual({ method: "GET" });
    expect(fetch.mock.calls[1][0]).toBe("/api/v1/incidents/7/updates");
    expect(fetch.mock.calls[1][1]).toMatchObject({ method: "POST", body: '{"message":"x"}' });
  });
});

describe("errorText", () => {
  it("gives the message of an error, else a fixed sentence", () => {
    expect(errorText(new RequestError(401, "You're signed out. Sign in again."))).toBe(
      "You're signed out. Sign in again.",
    );
    expect(errorText("boom")).toBe("Something went wrong.");
  });
});

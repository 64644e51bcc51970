import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Monitor } from "../lib";
import { MonitorPage, monitorDescription } from "./MonitorPage";
import { ReachabilityContext } from "./stale";
import { monitor, stubFetch } from "../test/fixtures";

afterEach(() => vi.unstubAllGlobals());

const noop = () => {};
const stats = { uptime_24h: 99.9, uptime_7d: 99.5, uptime_30d: 98, avg_latency_ms_24h: 210 };

function serve(m: Monitor, extra: Record<string, never> | Record<string, unknown> = {}) {
  return stubFetch({
    [`GET /api/v1/monitors/${encodeURIComponent(m.id)}`]: { body: { monitor: m, stats } },
    "GET /api/v1/monitors/*": { body: [] },
    ...(extra as object),
  });
}

function renderPage(m: Monitor, props: Partial<Parameters<typeof MonitorPage>[0]> = {}) {
  return render(<MonitorPage id={m.id} canWrite onBack={noop} onEdit={noop} onOpenIncident={noop} {...props} />);
}

describe("monitorDescription", () => {
  it.each([
    [
      { type: "api", url: "https://api.example.com/v1", config: { method: "POST" }, interval_sec: 60 },
      "POST https://api.example.com/v1 · every 1 min",
    ],
    [{ type: "api", url: "https://a.example", interval_sec: 30 }, "GET https://a.example · every 30 s"],
    [{ type: "tcp", url: "tcp://db:5432", interval_sec: 300, keyword: "" }, "TCP · db:5432 · every 5 min"],
    [
      { type: "http", url: "https://x.example", interval_sec: 60, keyword: "OK" },
      "https://x.example · every 1 min · must contain “OK”",
    ],
    [
      { type: "http", url: "https://x.example", interval_sec: 60, slow_alert_ms: 1500, slow_window_sec: 600 },
      "https://x.example · every 1 min · alerts when p95 is above 1.5 s over 10 min",
    ],
    [
      { type: "http", url: "https://x.example", interval_sec: 60, slow_alert_ms: 1500, slow_window_sec: 0 },
      "https://x.example · every 1 min",
    ],
    [{ type: "heartbeat", url: "", interval_sec: 86400 }, "Heartbeat · Expects a ping every 24 h"],
  ])("%#: %s", (over, want) => expect(monitorDescription(monitor(over as Partial<Monitor>))).toBe(want));
});

describe("MonitorPage", () => {
  it("shows a paused, down monitor with its badge, down notice and a disabled check", async () => {
    const m = monitor({
      name: "Shop",
      status: "down",
      paused: true,
      last_error: "HTTP 503",
      last_checked_at: "2026-03-01T10:00:00Z",
    });
    serve(m);
    renderPage(m);
    const h1 = await screen.findByRole("heading", { level: 1 });
    expect(h1.textContent).toBe("ShopPaused");
    expect(screen.getByText(/^Down: HTTP 503/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Check now" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Resume" })).toBeTruthy();
  });

  it("offers no actions to a read-only account", async () => {
    const m = monitor({ name: "Shop" });
    serve(m);
    renderPage(m, { canWrite: false });
    await screen.findByRole("heading", { level: 1 });
    for (const name of ["Check now", "Pause", "Edit", "Delete"])
      expect(screen.queryByRole("button", { name })).toBeNull();
    expect(screen.getByRole("button", { name: "Monitors" })).toBeTruthy();
  });

  it.each([
    [{ status: 404, body: { error: "Monitor does not exist." } }, "Monitor not found", "It may have been deleted."],
    // told by the status, not by the words
    [
      { status: 502, body: { error: "Not found the upstream host." } },
      "Couldn't load this monitor",
      "Not found the upstream host.",
    ],
    [
      { status: 502, body: { error: "The service did not answer." } },
      "Couldn't load this monitor",
      "The service did not answer.",
    ],
  ])("replaces the page when the record cannot be read (%#)", async (answer, title, text) => {
    stubFetch({ "GET /api/v1/monitors/gone": answer, "GET /api/v1/monitors/*": { body: [] } });
    render(<MonitorPage id="gone" canWrite onBack={noop} onEdit={noop} onOpenIncident={noop} />);
    expect((await screen.findByRole("heading", { level: 2 })).textContent).toBe(title);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("shows the ping address for a heartbeat monitor, and nothing in its place without one", async () => {
    const hb = monitor({
      type: "heartbeat",
      ping_url: "https://ping.example/p/abc",
      interval_sec: 300,
      config: { grace_sec: 60 },
    });
    serve(hb);
    const { unmount } = renderPage(hb);
    expect(await screen.findByText("Ping URL", { selector: "h2" })).toBeTruthy();
    expect(screen.getByText("curl -fsS -m 10 https://ping.example/p/abc/fail")).toBeTruthy();
    expect(screen.getByText(/within 5 min plus 1 min grace, the monitor/)).toBeTruthy();
    expect(screen.getByText("Grace period").nextElementSibling?.textContent).toBe("1 min");
    expect(screen.queryByText("Response time")).toBeNull();
    unmount();

    const bare = monitor({ type: "heartbeat", ping_url: null });
    serve(bare);
    renderPage(bare);
    await screen.findByRole("heading", { level: 1 });
    expect(screen.queryByText("Ping URL")).toBeNull();
    expect(screen.queryByText("Response time")).toBeNull();
    expect(screen.getByText("Grace period").nextElementSibling?.textContent).toBe("None");
  });

  it("lists the newest checks first, at most 8", async () => {
    const recent = Array.from({ length: 10 }, (_, i) => ({
      checked_at: new Date(Date.parse("2026-03-01T10:00:00Z") + i * 60_000).toISOString(),
      up: i !== 9,
      latency_ms: 100 + i,
      status_code: i === 8 ? 200 : null,
      error: i === 9 ? "timeout" : null,
    }));
    const m = monitor({ recent });
    serve(m);
    renderPage(m);
    const section = (await screen.findByText("Recent checks")).closest("section")!;
    const rows = within(section)
      .getAllByRole("listitem")
      .map((li) => li.lastElementChild?.textContent);
    expect(rows).toEqual(["timeout", "HTTP 200 · 108 ms", "107 ms", "106 ms", "105 ms", "104 ms", "103 ms", "102 ms"]);
    expect(within(section).getByRole("img").getAttribute("aria-label")).toBe("Last 10 checks: 9 up, 1 down");
  });

  it.each([
    [{ status: 204 }, true, null],
    [{ status: 404, body: { error: "Not found" } }, true, null],
    [{ status: 500, body: { error: "Database is busy." } }, false, "Database is busy."],
  ])("deleting (%#)", async (answer, wentBack, error) => {
    const m = monitor({ id: "d1", name: "Shop" });
    const calls = serve(m, { "DELETE /api/v1/monitors/d1": answer });
    const onBack = vi.fn();
    renderPage(m, { onBack });
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("dialog", { name: "Delete Shop?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete monitor" }));
    await waitFor(() => expect(calls.some((c) => c.method === "DELETE")).toBe(true));
    if (wentBack) {
      await waitFor(() => expect(onBack).toHaveBeenCalledTimes(1));
    } else {
      expect((await screen.findByRole("alert")).textContent).toBe(error);
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(onBack).not.toHaveBeenCalled();
    }
  });

  it("reads the monitor again after a check, and keeps the page usable after a failed one", async () => {
    const m = monitor({ id: "c1" });
    let checkAnswer = { status: 204 } as { status: number; body?: unknown };
    const calls = serve(m, { "POST /api/v1/monitors/c1/check": () => checkAnswer });
    renderPage(m);
    const button = await screen.findByRole("button", { name: "Check now" });
    fireEvent.click(button);
    await waitFor(() => expect(calls.filter((c) => c.path === "/api/v1/monitors/c1").length).toBe(2));
    checkAnswer = { status: 429, body: { error: "Slow down." } };
    fireEvent.click(button);
    expect((await screen.findByRole("alert")).textContent).toBe("Slow down.");
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it("keeps the page and an open dialog when a later read fails, with the error as a banner", async () => {
    const m = monitor({ id: "k1", name: "Shop" });
    let fail = false;
    stubFetch({
      "GET /api/v1/monitors/k1": () =>
        fail ? { status: 502, body: { error: "Bad gateway." } } : { body: { monitor: m, stats } },
      "GET /api/v1/monitors/*": { body: [] },
      "PATCH /api/v1/monitors/k1": () => {
        fail = true;
        return { status: 200, body: {} };
      },
    });
    renderPage(m);
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect((await screen.findByText(/^Bad gateway\. · showing data from /)).closest("[role=alert]")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Delete Shop?" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("ShopUp");
    expect(screen.queryByText("Couldn't load this monitor")).toBeNull();
  });

  it.each([
    ["the agent answers", { agentDown: false, offline: false }, /^Bad gateway\. · showing data from /],
    ["the desktop is offline", { agentDown: false, offline: true }, /^You're offline · showing data from /],
    ["the agent can't be read (the dashboard's banner says it)", { agentDown: true, offline: false }, null],
  ])("says once that its data is old when %s", async (_, reach, want) => {
    const m = monitor({ id: "k2", name: "Shop" });
    let fail = false;
    stubFetch({
      "GET /api/v1/monitors/k2": () =>
        fail ? { status: 502, body: { error: "Bad gateway." } } : { body: { monitor: m, stats } },
      "GET /api/v1/monitors/*": { body: [] },
      "PATCH /api/v1/monitors/k2": () => {
        fail = true;
        return { status: 200, body: {} };
      },
    });
    render(
      <ReachabilityContext.Provider value={reach}>
        <MonitorPage id="k2" canWrite onBack={noop} onEdit={noop} onOpenIncident={noop} />
      </ReachabilityContext.Provider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Pause" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Pause" })).toHaveProperty("disabled", false));
    const alerts = screen.queryAllByRole("alert").map((a) => a.textContent);
    if (want) expect(alerts).toEqual([expect.stringMatching(want)]);
    else expect(alerts).toEqual([]);
  });

  it("shows why its incident list could not be read rather than a placeholder for ever", async () => {
    const m = monitor({ id: "k3", name: "Shop" });
    stubFetch({
      "GET /api/v1/monitors/k3": { body: { monitor: m, stats } },
      "GET /api/v1/monitors/k3/incidents": { status: 503, body: { error: "Service unavailable." } },
      "GET /api/v1/monitors/*": { body: [] },
    });
    renderPage(m);
    const section = (await screen.findByRole("heading", { level: 2, name: "Incidents" })).closest("section")!;
    expect((await within(section).findByRole("alert")).textContent).toBe("Service unavailable.");
  });
});

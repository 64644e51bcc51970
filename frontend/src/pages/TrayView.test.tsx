import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { formatClock } from "../lib";
import { TrayView } from "./TrayView";
import { monitor, state, stubFetch } from "../test/fixtures";

afterEach(() => vi.unstubAllGlobals());

const rows = () => screen.queryAllByRole("listitem").map((li) => li.textContent);

describe("TrayView", () => {
  it("shows the down monitors first, seven rows and the rest as a count", () => {
    const ms = "abcdefghi"
      .split("")
      .map((c) => monitor({ name: c, status: c === "e" || c === "h" ? "down" : "up", last_latency_ms: 90 }));
    render(<TrayView state={state({ monitors: ms })} />);
    const headline = screen.getByText("2 monitors are down");
    expect(headline.className).toContain("text-status-down-foreground");
    expect(rows()).toEqual([
      "eDown",
      "hDown",
      "a90 msUp",
      "b90 msUp",
      "c90 msUp",
      "d90 msUp",
      "f90 msUp",
      "and 2 more",
    ]);
  });

  it("shows a paused monitor without its response time, and no count for exactly seven", () => {
    const ms = Array.from({ length: 7 }, (_, i) => monitor({ name: `m${i}`, paused: i === 0, last_latency_ms: 5 }));
    render(<TrayView state={state({ monitors: ms })} />);
    expect(rows()[0]).toBe("m0Paused");
    expect(rows()).toHaveLength(7);
    expect(screen.getByText("All monitors are up").className).not.toContain("text-status-down-foreground");
  });

  it.each([
    [{ signedIn: false }, "You're signed out", "Sign in"],
    [{ signedIn: true, monitors: null }, "Loading…", "Open dashboard"],
    [{ signedIn: true, monitors: [] }, "No monitors yet", "Open dashboard"],
  ])("%j", (over: { signedIn: boolean; monitors?: null | never[] }, headline, main) => {
    render(<TrayView state={state(over)} />);
    expect(screen.getByText(headline)).toBeTruthy();
    expect(screen.getByRole("button", { name: main })).toBeTruthy();
    expect(rows()).toEqual([]);
    expect(!!screen.queryByText(/Sign in to see your monitors/)).toBe(over.signedIn === false);
  });

  it("asks the agent to show the window, open the web app and quit", async () => {
    const calls = stubFetch({
      "POST /api/show": { status: 204 },
      "POST /api/open": { status: 500 },
      "POST /api/quit": { status: 204 },
    });
    render(<TrayView state={state()} />);
    fireEvent.click(screen.getByRole("button", { name: "Open dashboard" }));
    fireEvent.click(screen.getByRole("button", { name: "Web app" }));
    fireEvent.click(screen.getByRole("button", { name: "Quit" }));
    await waitFor(() => expect(calls).toHaveLength(3));
    expect(calls.map((c) => [c.path, c.body])).toEqual([
      ["/api/show", undefined],
      ["/api/open", { path: "/app" }],
      ["/api/quit", undefined],
    ]);
  });

  it.each([
    [
      "the agent's poll can't reach the service",
      { error: "can't reach Tarnwick. Check your connection" },
      null,
      "can't reach Tarnwick. Check your connection · showing data from ",
    ],
    ["the desktop says the network is gone", { offline: true }, null, "You're offline · showing data from "],
    ["the agent can't be read", {}, "Tarnwick isn't responding.", "Tarnwick isn't responding. · showing data from "],
    ["the service refused", { error: "Too many requests." }, null, "Too many requests. · showing data from "],
    [
      "no data fetched yet",
      { error: "can't reach Tarnwick. Check your connection", fetched_at: null },
      null,
      "can't reach Tarnwick. Check your connection",
    ],
  ])("says when its data is stale: %s", (_, data, readError, line) => {
    const ms = [monitor({ name: "a" })];
    render(<TrayView state={state({ monitors: ms, data })} readError={readError} />);
    const status = screen.getByRole("status");
    const at = "fetched_at" in data ? "" : formatClock("2026-03-01T10:00:00Z");
    expect(status.textContent).toBe(line + at);
    // the headline stays, the line says how old it is
    expect(screen.getByRole("heading", { name: "All monitors are up" })).toBeTruthy();
  });

  it("has no stale line while the data is fresh or when signed out", () => {
    const { unmount } = render(<TrayView state={state({ monitors: [monitor()] })} />);
    expect(screen.getByRole("status").textContent).toBe("");
    unmount();
    render(
      <TrayView state={state({ signedIn: false, data: { error: "can't reach Tarnwick. Check your connection" } })} />,
    );
    expect(screen.getByRole("status").textContent).toBe("");
  });
});

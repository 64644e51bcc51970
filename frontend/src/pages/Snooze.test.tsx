import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { formatClock, type Snooze } from "../lib";
import { MonitorCard } from "./MonitorCard";
import { SnoozeContext, snoozeText, tomorrowAt9 } from "./Snooze";
import { monitor, stubFetch } from "../test/fixtures";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const noop = () => {};

function card(snoozes: Record<string, Snooze>, over: Parameters<typeof monitor>[0] = {}) {
  const m = monitor({ name: "Shop", ...over });
  const reload = vi.fn(() => Promise.resolve());
  render(
    <SnoozeContext.Provider value={{ snoozes, reload }}>
      <MonitorCard monitor={m} canWrite={false} busy={false} onOpen={noop} onCheck={noop} onTogglePause={noop} />
    </SnoozeContext.Provider>,
  );
  return { m, reload, article: screen.getByRole("article", { name: "Shop" }) };
}

describe("snoozeText", () => {
  const now = new Date(2026, 11, 15, 14, 0);
  it.each([
    [
      "later today",
      { until: new Date(2026, 11, 15, 15, 40).toISOString() },
      `Snoozed until ${formatClock(new Date(2026, 11, 15, 15, 40))}`,
    ],
    [
      "tomorrow",
      { until: new Date(2026, 11, 16, 9, 0).toISOString() },
      `Snoozed until ${new Date(2026, 11, 16).toLocaleDateString(undefined, { weekday: "short" })} ${formatClock(new Date(2026, 11, 16, 9, 0))}`,
    ],
    ["until up", { until_up: true }, "Snoozed until it's back up"],
  ])("%s", (_, s, want) => {
    expect(snoozeText(s, now)).toBe(want);
  });

  it("tomorrow at 9:00 is local, also across a month's end", () => {
    expect(tomorrowAt9(new Date(2026, 11, 31, 23, 30))).toEqual(new Date(2027, 0, 1, 9, 0));
  });
});

describe("the card's snooze", () => {
  it("shows the time and unsnoozes, for a read-only account too", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 15, 14, 0));
    const calls = stubFetch({ "DELETE /api/snoozes/*": { status: 204 } });
    const until = new Date(2026, 11, 15, 15, 40);
    const { reload, article } = card({ shop: { until: until.toISOString() } }, { id: "shop" });
    expect(within(article).getByText(`Snoozed until ${formatClock(until)}`)).toBeTruthy();
    expect(within(article).queryByRole("button", { name: /Snooze notifications/ })).toBeNull();
    fireEvent.click(within(article).getByRole("button", { name: "Unsnooze, Shop" }));
    await waitFor(() => expect(reload).toHaveBeenCalled());
    expect(calls).toEqual([{ method: "DELETE", path: "/api/snoozes/shop", body: undefined }]);
  });

  it("snoozes from the menu; until it's back up only while down", async () => {
    const calls = stubFetch({ "PUT /api/snoozes/*": { body: {} } });
    const { m, reload, article } = card({}, { status: "up" });
    fireEvent.click(within(article).getByRole("button", { name: "Snooze notifications, Shop" }));
    const menu = screen.getByRole("menu", { name: "Snooze notifications, Shop" });
    const labels = within(menu)
      .getAllByRole("menuitem")
      .map((i) => [i.textContent, i.getAttribute("aria-disabled") === "true"]);
    expect(labels).toEqual([
      ["1 hour", false],
      ["4 hours", false],
      [`Until tomorrow ${formatClock(tomorrowAt9(new Date()))}`, false],
      ["Until it comes back up", true],
    ]);
    const before = Date.now();
    fireEvent.click(within(menu).getByRole("menuitem", { name: "4 hours" }));
    await waitFor(() => expect(reload).toHaveBeenCalled());
    expect(calls).toHaveLength(1);
    expect(calls[0].method).toBe("PUT");
    expect(calls[0].path).toBe(`/api/snoozes/${m.id}`);
    const until = Date.parse((calls[0].body as { until: string }).until);
    expect(until - before).toBeGreaterThanOrEqual(4 * 3600_000);
    expect(until - before).toBeLessThan(4 * 3600_000 + 5000);
  });

  it("a down monitor can wait until it's back up; a failure shows beside the control", async () => {
    const calls = stubFetch({ "PUT /api/snoozes/*": { status: 502, body: { error: "disk full" } } });
    const { article } = card({}, { status: "down" });
    fireEvent.keyDown(within(article).getByRole("button", { name: "Snooze notifications, Shop" }), { key: "ArrowUp" });
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Enter" });
    expect(await within(article).findByRole("alert")).toBeTruthy();
    expect(within(article).getByRole("alert").textContent).toBe("disk full");
    expect(calls[0].body).toEqual({ until_up: true });
  });

  it("keeps focus on the control that takes the place of the one used", async () => {
    stubFetch({ "PUT /api/snoozes/*": { body: {} }, "DELETE /api/snoozes/*": { status: 204 } });
    const m = monitor({ id: "f1", name: "Shop" });
    // The agent's snoozes as the next state read brings them.
    let agent: Record<string, Snooze> = {};
    function Host() {
      const [snoozes, setSnoozes] = useState<Record<string, Snooze>>({});
      const reload = async () => setSnoozes(agent);
      return (
        <SnoozeContext.Provider value={{ snoozes, reload }}>
          <MonitorCard monitor={m} canWrite={false} busy={false} onOpen={noop} onCheck={noop} onTogglePause={noop} />
        </SnoozeContext.Provider>
      );
    }
    render(<Host />);
    const menuButton = screen.getByRole("button", { name: "Snooze notifications, Shop" });
    menuButton.focus();
    fireEvent.keyDown(menuButton, { key: "ArrowDown" });
    agent = { f1: { until: new Date(Date.now() + 3600_000).toISOString() } };
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Enter" });
    const unsnooze = await screen.findByRole("button", { name: "Unsnooze, Shop" });
    await waitFor(() => expect(document.activeElement).toBe(unsnooze));

    agent = {};
    fireEvent.click(unsnooze);
    const back = await screen.findByRole("button", { name: "Snooze notifications, Shop" });
    await waitFor(() => expect(document.activeElement).toBe(back));
  });
});

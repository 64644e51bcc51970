import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { formatClock } from "../lib";
import { MonitorsPage } from "./MonitorsPage";
import { checks, monitor, state, stubFetch } from "../test/fixtures";

afterEach(() => vi.unstubAllGlobals());

const T = "2026-03-01T10:00:00Z";
const noop = () => {};
const reload = () => Promise.resolve();

function cardNames() {
  return screen.getAllByRole("article").map((a) => a.getAttribute("aria-label"));
}

/** The stat tile whose label is `label`. */
function tile(label: string) {
  const el = screen.getAllByText(label).find((e) => e.tagName === "DIV" && e.nextElementSibling);
  return el!.parentElement!;
}

describe("MonitorsPage", () => {
  it("counts by display status and puts the down monitors first", () => {
    const ms = [
      monitor({ name: "echo", status: "up" }),
      monitor({ name: "delta", status: "down" }),
      monitor({ name: "charlie", status: "up" }),
      monitor({ name: "bravo", status: "down", paused: true, last_latency_ms: 321 }),
      monitor({ name: "alpha", status: "down" }),
      monitor({ name: "foxtrot", status: "up" }),
    ];
    render(<MonitorsPage state={state({ monitors: ms })} reload={reload} onOpen={noop} />);
    expect(cardNames()).toEqual(["alpha", "delta", "bravo", "charlie", "echo", "foxtrot"]);
    expect(tile("Monitors").textContent).toBe("Monitors6"); // no plan: no foot
    expect(tile("Up").textContent).toBe("Up3");
    expect(tile("Down").textContent).toBe("Down2Down"); // the count and a "Down" badge
    // the paused monitor is shown as paused and still reports its response time
    const paused = screen.getByRole("article", { name: "bravo" });
    expect(within(paused).getByText("Paused")).toBeTruthy();
    expect(within(paused).getByText("321 ms")).toBeTruthy();
    expect(within(screen.getByRole("article", { name: "alpha" })).getByText("—")).toBeTruthy();
  });

  it("shows the plan foot, a dash for unknown uptime, and the strip's slots", () => {
    const st = state({
      monitors: [monitor({ name: "a", uptime_24h: null, recent: checks(12) })],
      data: { workspace: { workspace: { name: "W" }, plan: { max_monitors: 50 } as never } },
    });
    render(<MonitorsPage state={st} reload={reload} onOpen={noop} />);
    expect(screen.getByText("of 50 on your plan")).toBeTruthy();
    expect(tile("Avg uptime · 24h").textContent).toBe("Avg uptime · 24h—");
    const strip = screen.getByRole("img", { name: "Last 12 checks: 12 up, 0 down" });
    const slots = Array.from(strip.children);
    expect(slots).toHaveLength(40);
    expect(slots.slice(0, 28).every((s) => !s.getAttribute("title"))).toBe(true);
    expect(slots[39].getAttribute("title")).toBeNull(); // written on first hover
    fireEvent.pointerOver(slots[39]);
    expect(slots[39].getAttribute("title")).toMatch(/: Up · 111 ms$/);
  });

  it.each([
    [{ error: "offline", fetched_at: null }, "offline"],
    [{ error: "offline", fetched_at: T }, `offline · showing data from ${formatClock(T)}`],
    [{ error: null, fetched_at: T }, `Updated ${formatClock(T)} · refreshes every 15 seconds`],
    [{ error: null, fetched_at: null }, "Loading…"],
    [
      { error: "can't reach Tarnwick. Check your connection", offline: true, fetched_at: T },
      `You're offline · showing data from ${formatClock(T)}`,
    ],
    [{ offline: true, fetched_at: null }, "You're offline"],
  ])("freshness line %#", (data, want) => {
    render(<MonitorsPage state={state({ data })} reload={reload} onOpen={noop} />);
    const line = screen.getByRole("heading", { level: 1 }).nextElementSibling!;
    expect(line.textContent).toBe(want);
  });

  it("offers no changing actions to a read-only account", () => {
    const { rerender } = render(
      <MonitorsPage
        state={state({ canWrite: false, monitors: [monitor()] })}
        reload={reload}
        onAdd={noop}
        onOpen={noop}
      />,
    );
    expect(screen.queryByRole("button", { name: /^(Add monitor|Check now|Pause,|Resume)/ })).toBeNull();
    rerender(
      <MonitorsPage state={state({ canWrite: false, monitors: [] })} reload={reload} onAdd={noop} onOpen={noop} />,
    );
    expect(screen.getByText("No monitors yet")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add your first monitor" })).toBeNull();
  });

  it("gives heartbeat monitors no response time and no check", () => {
    render(
      <MonitorsPage
        state={state({ monitors: [monitor({ name: "cron", type: "heartbeat", interval_sec: 3600 })] })}
        reload={reload}
        onOpen={noop}
      />,
    );
    const card = screen.getByRole("article", { name: "cron" });
    expect(within(card).queryByText("Response")).toBeNull();
    expect(within(card).getByText("Expects a ping every 1 h")).toBeTruthy();
    expect((within(card).getByRole("button", { name: "Check now, cron" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("sends check and pause for the card's monitor, shows a failure and reads the state again", async () => {
    const calls = stubFetch({
      "POST /api/v1/monitors/a%2Fb/check": { status: 204 },
      "PATCH /api/v1/monitors/a%2Fb": { status: 500, body: { error: "Service unavailable." } },
    });
    const reloadSpy = vi.fn(() => Promise.resolve());
    render(
      <MonitorsPage
        state={state({ monitors: [monitor({ id: "a/b", name: "x" })] })}
        reload={reloadSpy}
        onOpen={noop}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Check now, x" }));
    await waitFor(() => expect(reloadSpy).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole("button", { name: "Pause, x" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Service unavailable.");
    await waitFor(() => expect(reloadSpy).toHaveBeenCalledTimes(2));
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([
      ["POST", "/api/v1/monitors/a%2Fb/check", undefined],
      ["PATCH", "/api/v1/monitors/a%2Fb", { paused: true }],
    ]);
    // the next action clears the error
    fireEvent.click(screen.getByRole("button", { name: "Check now, x" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("filters the cards by name or address and by status, keeping the tiles for the whole workspace", () => {
    const ms = [
      monitor({ name: "Shop", url: "https://shop.example.com", status: "down" }),
      monitor({ name: "Blog", url: "https://blog.example.com" }),
      monitor({ name: "Database", type: "tcp", url: "tcp://db.internal:5432", paused: true }),
      monitor({ name: "Mail", url: "https://mail.example.com", maintenance: true }),
    ];
    render(<MonitorsPage state={state({ monitors: ms })} reload={reload} onOpen={noop} />);
    const search = screen.getByRole("searchbox", { name: "Find monitors by name or address" });
    const chip = (name: string) => screen.getByRole("button", { name });

    fireEvent.change(search, { target: { value: "EXAMPLE.com" } });
    expect(cardNames()).toEqual(["Shop", "Blog", "Mail"]);
    fireEvent.change(search, { target: { value: "db.internal" } }); // the target as shown, without "tcp://"
    expect(cardNames()).toEqual(["Database"]);
    fireEvent.change(search, { target: { value: "" } });

    fireEvent.click(chip("Down"));
    fireEvent.click(chip("Maintenance"));
    expect(cardNames()).toEqual(["Shop", "Mail"]);
    expect(screen.getByRole("status").textContent).toBe("Showing 2 of 4 monitors");
    expect(tile("Monitors").textContent).toBe("Monitors4");
    expect(tile("Up").textContent).toBe("Up1");

    fireEvent.change(search, { target: { value: "blog" } });
    expect(screen.queryAllByRole("article")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Show all monitors" }));
    expect(cardNames()).toEqual(["Shop", "Blog", "Database", "Mail"]);
    expect((search as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "Down" }).getAttribute("aria-pressed")).toBe("false");
  });

  it('focuses the search with "/" unless typing elsewhere, and keeps the filter with the caller', () => {
    const onFilter = vi.fn();
    render(
      <>
        <input aria-label="elsewhere" />
        <MonitorsPage
          state={state({ monitors: [monitor({ name: "a" })] })}
          reload={reload}
          onOpen={noop}
          filter={{ text: "a", statuses: ["up"] }}
          onFilter={onFilter}
        />
      </>,
    );
    const search = screen.getByRole("searchbox") as HTMLInputElement;
    expect(search.value).toBe("a");
    expect(screen.getByRole("button", { name: "Up" }).getAttribute("aria-pressed")).toBe("true");
    const other = screen.getByRole("textbox", { name: "elsewhere" });
    other.focus();
    fireEvent.keyDown(other, { key: "/" });
    expect(document.activeElement).toBe(other);
    fireEvent.keyDown(document.body, { key: "/" });
    expect(document.activeElement).toBe(search);
    fireEvent.click(screen.getByRole("button", { name: "Down" }));
    expect(onFilter).toHaveBeenCalledWith({ text: "a", statuses: ["up", "down"] });
  });
});

// The overview with a long list: only the cards near the visible part are
// drawn, focus keeps its card, and a poll that leaves the monitors as they
// were draws no card again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import type { ComponentProps } from "react";
import { useStateLoader } from "../lib";
import { MonitorsPage } from "./MonitorsPage";
import { monitor, state } from "../test/fixtures";

// Counts the cards drawn; the real card does the drawing.
const drawn = vi.hoisted(() => ({ n: 0 }));
vi.mock("./MonitorCard", async (importOriginal) => {
  const real = await importOriginal<typeof import("./MonitorCard")>();
  return {
    ...real,
    MonitorCard: (props: ComponentProps<typeof real.MonitorCard>) => {
      drawn.n++;
      return <real.MonitorCard {...props} />;
    },
  };
});

// jsdom lays nothing out: the scrolling frame is 600 px high and every drawn card 150 px.
const VIEW = 600;
const CARD = 150;
const STEP = CARD + 12;

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.testid === "scroller" ? VIEW : 0;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.index !== undefined ? CARD : 0;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const names = (n: number) => Array.from({ length: n }, (_, i) => `Monitor ${String(i).padStart(3, "0")}`);
const many = (n: number) => names(n).map((name, i) => monitor({ id: `id${i}`, name }));
const cardNames = () => screen.queryAllByRole("article").map((a) => a.getAttribute("aria-label"));
const noop = () => {};
const reload = () => Promise.resolve();

function scrollTo(top: number) {
  const scroller = screen.getByTestId("scroller");
  act(() => {
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event("scroll"));
  });
}

function Framed(props: ComponentProps<typeof MonitorsPage>) {
  return (
    <div data-testid="scroller" style={{ overflowY: "auto" }}>
      <MonitorsPage {...props} />
    </div>
  );
}

describe("MonitorsPage with many monitors", () => {
  it("draws the cards near the visible part, in order, and follows the scrolling", () => {
    render(<Framed state={state({ monitors: many(500) })} reload={reload} onOpen={noop} />);
    const first = cardNames();
    // What fits in the frame and a few more below.
    expect(first).toEqual(names(500).slice(0, first.length));
    expect(first.length).toBeGreaterThanOrEqual(Math.ceil(VIEW / STEP) + 1);
    expect(first.length).toBeLessThan(12);

    scrollTo(250 * STEP);
    const later = cardNames();
    expect(later).toContain("Monitor 250");
    expect(later).not.toContain("Monitor 000");
    expect(later).toEqual([...later].sort());
    expect(later.length).toBeLessThan(16);
  });

  it("keeps the focused card and its neighbours while scrolled away, and draws the next card before focus gets there", () => {
    render(<Framed state={state({ monitors: many(500) })} reload={reload} onOpen={noop} />);
    const shown = cardNames();
    // The card below the last one in view is already there, so Tab can move into it
    // (the browser then scrolls it into view, which draws the next ones).
    const beyond = Math.ceil(VIEW / STEP);
    expect(shown).toContain(`Monitor ${String(beyond).padStart(3, "0")}`);

    screen.getByRole("button", { name: "Monitor 002" }).focus();
    scrollTo(300 * STEP);
    const drawnNow = cardNames();
    expect(drawnNow.slice(0, 3)).toEqual(["Monitor 001", "Monitor 002", "Monitor 003"]);
    expect(drawnNow).toContain("Monitor 300");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Monitor 002" }));

    // Once focus leaves the list, the card goes with the rest.
    act(() => (document.activeElement as HTMLElement).blur());
    scrollTo(301 * STEP);
    expect(cardNames()).not.toContain("Monitor 002");
  });

  it("draws all cards of a short list", () => {
    render(<Framed state={state({ monitors: many(40) })} reload={reload} onOpen={noop} />);
    expect(cardNames()).toEqual(names(40));
  });

  it("draws no card again on a poll whose monitors did not change", async () => {
    vi.useFakeTimers();
    const monitors = many(300);
    let answer: { status: number; tag?: string; fetchedAt?: string; monitors?: typeof monitors } = {
      status: 200,
      tag: '"1"',
      fetchedAt: "2026-03-01T10:00:00Z",
      monitors,
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        if (answer.status === 304) return new Response(null, { status: 304 });
        const body = state({ monitors: answer.monitors, data: { fetched_at: answer.fetchedAt } });
        return new Response(JSON.stringify(body), { status: 200, headers: { ETag: answer.tag! } });
      }),
    );
    function Page() {
      const { state: s } = useStateLoader(2000);
      return s ? <Framed state={s} reload={reload} onOpen={noop} /> : null;
    }
    render(<Page />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(cardNames()).toContain("Monitor 000");
    const before = drawn.n;

    // A new state with the time moved on and the same monitors, parsed afresh.
    answer = { ...answer, tag: '"2"', fetchedAt: "2026-03-01T10:00:15Z" };
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByText(/Updated .* · refreshes every 15 seconds/).textContent).not.toBe("");
    answer = { status: 304 };
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(drawn.n).toBe(before);

    // One monitor changed: the list is drawn again.
    answer = {
      status: 200,
      tag: '"3"',
      fetchedAt: "2026-03-01T10:00:30Z",
      monitors: monitors.map((m, i) => (i === 0 ? { ...m, status: "down" } : m)),
    };
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(drawn.n).toBeGreaterThan(before);
    expect(cardNames()[0]).toBe("Monitor 000");
    expect(screen.getByRole("article", { name: "Monitor 000" }).textContent).toContain("Down");
  });
});

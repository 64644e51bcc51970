import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { formatWhen } from "../lib";
import { CheckStrip } from "./CheckStrip";
import { checks } from "../test/fixtures";

describe("CheckStrip", () => {
  it("keeps each hover tooltip with its check as newer checks push it left", () => {
    const first = checks(3);
    const { rerender } = render(<CheckStrip recent={first} slots={4} />);
    const slot = () => screen.getByRole("img").children;
    fireEvent.pointerOver(slot()[3]);
    expect(slot()[3].getAttribute("title")).toBe(`${formatWhen(first[2].checked_at)}: Up · 102 ms`);

    const next = [...first, { checked_at: "2026-03-01T11:00:00Z", up: false, latency_ms: 0, error: "timeout" }];
    rerender(<CheckStrip recent={next} slots={4} />);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe("Last 4 checks: 3 up, 1 down");
    expect(slot()[2].getAttribute("title")).toBe(`${formatWhen(first[2].checked_at)}: Up · 102 ms`);
    expect(slot()[3].getAttribute("title")).toBeNull();
    fireEvent.pointerOver(slot()[3]);
    expect(slot()[3].getAttribute("title")).toBe(`${formatWhen(next[3].checked_at)}: Down · timeout`);
  });

  it("shows a check's tooltip from the keyboard when asked to, and is no tab stop otherwise", () => {
    const list = checks(3);
    const { rerender } = render(<CheckStrip recent={list} slots={5} />);
    expect(screen.getByRole("img").tabIndex).toBe(-1);
    rerender(<CheckStrip recent={list} slots={5} focusable />);
    const strip = screen.getByRole("img");
    expect(strip.tabIndex).toBe(0);
    fireEvent.focus(strip);
    const tip = () => screen.queryByRole("tooltip")?.textContent ?? null;
    expect(tip()).toBe(`${formatWhen(list[2].checked_at)}: Up · 102 ms`);
    fireEvent.keyDown(strip, { key: "Home" });
    fireEvent.keyDown(strip, { key: "ArrowLeft" }); // not into the empty slots
    expect(tip()).toBe(`${formatWhen(list[0].checked_at)}: Up · 100 ms`);
    expect(strip.getAttribute("aria-describedby")).toBe(screen.getByRole("tooltip").id);
    fireEvent.blur(strip);
    expect(tip()).toBeNull();
  });
});

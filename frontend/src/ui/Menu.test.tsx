import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { Menu } from "./Menu";
import { stepIndex } from "./keys";

function setup() {
  const chosen: string[] = [];
  const items = ["One", "Two", "Three", "Four"].map((label) => ({
    label,
    disabled: label === "Three",
    onSelect: () => chosen.push(label),
  }));
  render(<Menu label="Actions" items={items} />);
  return { chosen, button: screen.getByRole("button", { name: "Actions" }) };
}

const focused = () => document.activeElement?.textContent;

describe("stepIndex", () => {
  const menu = { axis: "vertical", wrap: true, enabled: [true, true, false, true] } as const;
  const strip = { clearOnEscape: true };
  it.each([
    ["a menu", "ArrowDown", 1, menu, 3], // over the disabled item
    ["a menu", "ArrowDown", 3, menu, 0],
    ["a menu", "ArrowUp", 0, menu, 3],
    ["a menu", "ArrowUp", 3, menu, 1],
    ["a menu", "Home", 3, menu, 0],
    ["a menu", "End", 0, menu, 3],
    ["a menu", "ArrowRight", 1, menu, undefined],
    ["a menu", "a", 1, menu, undefined],
    ["a strip", "ArrowRight", 3, strip, 3], // stops at the end
    ["a strip", "ArrowLeft", 0, strip, 0],
    ["a strip", "ArrowLeft", 2, strip, 1],
    ["a strip", "Escape", 2, strip, null],
    ["tabs", "ArrowRight", 3, { wrap: true }, 0],
    ["tabs", "Escape", 3, { wrap: true }, undefined],
  ])("in %s, %s from %i", (_, key, at, options, want) => {
    expect(stepIndex(key, at, 0, 3, options)).toBe(want);
  });
});

describe("Menu", () => {
  it("opens from the keyboard, moves past disabled items and chooses with Enter", () => {
    const { chosen, button } = setup();
    expect(button.getAttribute("aria-haspopup")).toBe("menu");
    expect(button.getAttribute("aria-expanded")).toBe("false");
    fireEvent.keyDown(button, { key: "ArrowDown" });
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menu", { name: "Actions" })).toBeTruthy();
    expect(focused()).toBe("One");
    const menu = screen.getByRole("menu");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(focused()).toBe("Four");
    fireEvent.keyDown(menu, { key: "Enter" });
    expect(chosen).toEqual(["Four"]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("opens on the last item with ArrowUp; Escape and Tab close it and give focus back", () => {
    const { chosen, button } = setup();
    fireEvent.keyDown(button, { key: "ArrowUp" });
    expect(focused()).toBe("Four");
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Tab" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(chosen).toEqual([]);
  });

  it("chooses by click, ignores a disabled item and closes on a click elsewhere", () => {
    const { chosen, button } = setup();
    fireEvent.click(button);
    const three = screen.getByRole("menuitem", { name: "Three" });
    expect(three.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(three);
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Two" }));
    expect(chosen).toEqual(["Two"]);
    fireEvent.click(button);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

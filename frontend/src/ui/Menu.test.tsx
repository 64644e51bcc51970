import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { Menu, menuStep } from "./Menu";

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

describe("menuStep", () => {
  it.each([
    ["ArrowDown", 1, 3],
    ["ArrowDown", 3, 0],
    ["ArrowUp", 0, 3],
    ["ArrowUp", 3, 1],
    ["Home", 3, 0],
    ["End", 0, 3],
    ["a", 1, undefined],
  ])("%s from %i goes to %s, skipping the disabled item", (key, at, want) => {
    expect(menuStep(key as string, at as number, [true, true, false, true])).toBe(want);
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

import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Dialog } from "./Dialog";

describe("Dialog", () => {
  it('closes through the "Close" button and Escape, and Escape reaches only the innermost dialog', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const { rerender } = render(
      <Dialog title="Edit monitor" onClose={outer}>
        <Dialog title="Discard changes?" onClose={inner} />
      </Dialog>,
    );
    expect(screen.getAllByRole("dialog")).toHaveLength(2);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();

    rerender(<Dialog title="Edit monitor" onClose={outer} />);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(outer).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(outer).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("dialog", { name: "Edit monitor" }).getAttribute("aria-modal")).toBe("true");
  });
  it("makes everything behind the top dialog inert, and lets it go again", () => {
    const page = document.body.appendChild(document.createElement("div"));
    const other = document.body.appendChild(document.createElement("div"));
    other.setAttribute("inert", ""); // marked by someone else: left alone
    const { rerender, unmount } = render(
      <Dialog title="Edit monitor" onClose={() => {}}>
        <Dialog title="Discard changes?" onClose={() => {}} />
      </Dialog>,
    );
    const outer = () => screen.getByRole("dialog", { name: "Edit monitor", hidden: true }).parentElement!;
    const inner = screen.getByRole("dialog", { name: "Discard changes?" }).parentElement!;
    expect(page.hasAttribute("inert")).toBe(true);
    expect(outer().hasAttribute("inert")).toBe(true);
    expect(inner.hasAttribute("inert")).toBe(false);

    rerender(<Dialog title="Edit monitor" onClose={() => {}} />);
    expect(outer().hasAttribute("inert")).toBe(false);
    expect(page.hasAttribute("inert")).toBe(true);

    unmount();
    expect(page.hasAttribute("inert")).toBe(false);
    expect(other.hasAttribute("inert")).toBe(true);
    page.remove();
    other.remove();
  });
});

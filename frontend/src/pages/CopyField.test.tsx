import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { CopyField } from "./CopyField";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const icon = () => screen.getByRole("button", { name: "Copy Ping URL" }).querySelector("svg")!.getAttribute("class");

describe("CopyField", () => {
  it("shows a check for 1.5 s after a copy, and nothing when the clipboard refuses", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    render(<CopyField value="https://ping.example/p/x" label="Ping URL" />);
    expect(icon()).toContain("lucide-copy");

    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(writeText).toHaveBeenCalledWith("https://ping.example/p/x");
    expect(icon()).toContain("lucide-check");
    await act(async () => vi.advanceTimersByTime(1499));
    expect(icon()).toContain("lucide-check");
    await act(async () => vi.advanceTimersByTime(1));
    expect(icon()).toContain("lucide-copy");

    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(icon()).toContain("lucide-copy");
  });
});

import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { formatWhen, type Series } from "../lib";
import { Chart, ResponseTimeChart } from "./ResponseTimeChart";
import { stubFetch } from "../test/fixtures";

const t = (i: number) => new Date(Date.parse("2026-03-01T10:00:00Z") + i * 3_600_000).toISOString();

const series: Series = {
  range: "24h",
  from: t(0),
  to: t(4),
  buckets: [
    { t: t(0), avg_ms: 200, p95_ms: 400, failures: 0, checks: 60 },
    { t: t(1), avg_ms: 250, p95_ms: 380, failures: 2, checks: 60 },
    { t: t(2), avg_ms: null, p95_ms: null, failures: 60, checks: 60 },
    { t: t(3), avg_ms: 220, p95_ms: 300, failures: 0, checks: 60 },
    { t: t(4), avg_ms: 210, p95_ms: 390, failures: 0, checks: 59 },
  ],
};

function drawing() {
  const img = screen.getByRole("img", { name: "Response time over 24h" });
  // 800 px wide: one pixel is one drawing unit.
  vi.spyOn(img, "getBoundingClientRect").mockReturnValue({ left: 100, width: 800, top: 0, height: 240 } as DOMRect);
  return img;
}

describe("response-time chart", () => {
  it("draws the grid, the threshold and a broken average line", () => {
    const { container } = render(<Chart series={series} threshold={1000} />);
    drawing();
    for (const label of ["0 ms", "500 ms", "1.0 s"]) expect(screen.getByText(label)).toBeTruthy();
    const paths = container.querySelectorAll("path");
    expect(paths[1].getAttribute("d")).toBe("M48,179.8 L234,170.3 M606,176 L792,177.9"); // average, gap at bucket 2
    expect(container.querySelectorAll('line[stroke="var(--status-warn)"]')).toHaveLength(1);
    expect(container.querySelectorAll("rect")).toHaveLength(2); // buckets 1 and 2 had failures
    expect(screen.getByText(formatWhen(t(0)))).toBeTruthy();
  });

  it("shows the nearest bucket's figures on hover and clears them on leave", () => {
    render(<Chart series={series} threshold={null} />);
    const img = drawing();
    fireEvent.pointerMove(img, { clientX: 100 + 234 + 80 }); // nearer to bucket 1 than 2
    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe(`${formatWhen(t(1))}Average 250 ms · p95 380 ms60 checks, 2 failed`);
    fireEvent.pointerMove(img, { clientX: 100 + 420 });
    expect(screen.getByRole("tooltip").textContent).toContain("Average – · p95 –");
    fireEvent.pointerMove(img, { clientX: 100 + 792 });
    expect(screen.getByRole("tooltip").textContent).toMatch(/59 checks$/);
    fireEvent.pointerLeave(img);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("says so when the range has no successful check", () => {
    render(
      <Chart series={{ ...series, buckets: series.buckets.map((b) => ({ ...b, avg_ms: null })) }} threshold={null} />,
    );
    expect(screen.getByText("No successful checks in this range yet.")).toBeTruthy();
    expect(screen.queryByRole("img")).toBeNull();
  });

  it("shows the same figures from the keyboard: focus, arrows, Home, End and Escape", () => {
    render(<Chart series={series} threshold={null} />);
    const img = drawing();
    fireEvent.focus(img);
    const tip = () => screen.queryByRole("tooltip")?.textContent ?? null;
    expect(tip()).toMatch(/59 checks$/); // the newest bucket
    expect(img.getAttribute("aria-describedby")).toBe(screen.getByRole("tooltip").id);
    fireEvent.keyDown(img, { key: "ArrowLeft" });
    expect(tip()).toContain(formatWhen(t(3)));
    fireEvent.keyDown(img, { key: "Home" });
    fireEvent.keyDown(img, { key: "ArrowLeft" }); // stays at the first
    expect(tip()).toContain(formatWhen(t(0)));
    fireEvent.keyDown(img, { key: "End" });
    expect(tip()).toContain(formatWhen(t(4)));
    fireEvent.keyDown(img, { key: "Escape" });
    expect(tip()).toBeNull();
    fireEvent.blur(img);
    expect(tip()).toBeNull();
  });
});

describe("range tabs", () => {
  it("keep one tab stop and choose the range with the arrow keys", async () => {
    const calls = stubFetch({ "GET /api/v1/monitors/m1/series*": { body: series } });
    render(<ResponseTimeChart id="m1" stats={null} threshold={null} />);
    const tab = (name: string) => screen.getByRole("tab", { name });
    expect([tab("24h"), tab("7 days"), tab("30 days")].map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    tab("24h").focus();
    fireEvent.keyDown(tab("24h"), { key: "ArrowLeft" }); // wraps to the last
    expect(tab("30 days").getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(tab("30 days"));
    fireEvent.keyDown(tab("30 days"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(tab("24h"));
    fireEvent.keyDown(tab("24h"), { key: "End" });
    expect(tab("30 days").tabIndex).toBe(0);
    const panel = screen.getByRole("tabpanel");
    expect(panel.getAttribute("aria-labelledby")).toBe(tab("30 days").id);
    expect(tab("30 days").getAttribute("aria-controls")).toBe(panel.id);
    await vi.waitFor(() => expect(calls.some((c) => c.path.endsWith("range=30d"))).toBe(true));
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Incident, IncidentUpdate } from "../lib";
import { IncidentPage } from "./IncidentPage";
import { IncidentsPage } from "./IncidentsPage";
import { stubFetch } from "../test/fixtures";

afterEach(() => vi.unstubAllGlobals());

const noop = () => {};
const base: Incident = {
  id: 42,
  monitor_id: "m1",
  monitor_name: "Shop",
  reason: "HTTP 503",
  started_at: "2026-03-01T10:00:00Z",
  resolved_at: null,
  acknowledged_at: null,
  acknowledged_by: null,
};
const update = (over: Partial<IncidentUpdate>): IncidentUpdate => ({
  id: 1,
  status: "investigating",
  public: true,
  author_name: "Ann",
  author_email: "ann@example.com",
  created_at: "2026-03-01T10:10:00Z",
  message: "Looking",
  ...over,
});

function renderIncident(incident: Partial<Incident>, updates: IncidentUpdate[] = [], canWrite = true, routes = {}) {
  const calls = stubFetch({
    "GET /api/v1/incidents/42": { body: { incident: { ...base, ...incident }, updates } },
    ...routes,
  });
  render(<IncidentPage id={42} canWrite={canWrite} onBack={noop} onOpenMonitor={noop} />);
  return calls;
}

describe("IncidentsPage", () => {
  it("shows open incidents as down and resolved ones with their length", () => {
    render(
      <IncidentsPage
        onOpen={noop}
        incidents={[
          { id: 1, monitor_name: "A", reason: "timeout", started_at: base.started_at },
          {
            id: 2,
            monitor_name: "B",
            reason: "HTTP 500",
            latest_update: "Fixed it",
            started_at: base.started_at,
            resolved_at: "2026-03-01T11:05:00Z",
          },
        ]}
      />,
    );
    const [open, resolved] = screen.getAllByRole("button");
    expect(within(open).getByText("Down")).toBeTruthy();
    expect(within(open).getByText("timeout")).toBeTruthy();
    expect(within(resolved).getByText("Down for 1 h 5 min")).toBeTruthy();
    expect(within(resolved).getByText("Fixed it")).toBeTruthy();
  });
});

describe("IncidentsPage while loading or failing", () => {
  it.each([
    ["loading", null, null, "busy"],
    [
      "failing before any list",
      null,
      "can't reach Tarnwick. Check your connection",
      "can't reach Tarnwick. Check your connection",
    ],
    ["failing over an empty list", [], "Too many requests.", "Too many requests. · showing data from"],
    ["offline over a list", [], "You're offline", "You're offline · showing data from"],
  ])("%s", (_, incidents, problem, want) => {
    render(<IncidentsPage incidents={incidents} problem={problem} fetchedAt={base.started_at} onOpen={noop} />);
    expect(screen.queryByText("No incidents")).toBe(incidents ? screen.getByText("No incidents") : null);
    if (want === "busy") expect(document.querySelector("[aria-busy=true]")).toBeTruthy();
    else expect(screen.getByRole("alert").textContent).toContain(want);
  });
});

describe("IncidentPage", () => {
  it("shows a resolved, acknowledged incident without the acknowledged pill and its whole timeline", async () => {
    renderIncident(
      { acknowledged_at: "2026-03-01T10:05:00Z", acknowledged_by: null, resolved_at: "2026-03-01T11:00:00Z" },
      [update({ id: 1, status: "postmortem", author_name: "", message: "line one\nline two" })],
    );
    const h1 = await screen.findByRole("heading", { level: 1 });
    expect(h1.textContent).toBe("ShopResolved");
    expect(screen.getByText(/lasted 1 h 0 min/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Acknowledge" })).toBeNull();
    const items = within(screen.getByRole("list")).getAllByRole("listitem");
    expect(items).toHaveLength(4);
    expect(items[0].textContent).toMatch(/^Shop recovered/);
    expect(items[1].textContent).toMatch(/^Update.*ann@example\.com · /); // unknown stage, no author name
    expect(items[2].textContent).toMatch(/^Acknowledged by a former member/);
    expect(items[3].textContent).toMatch(/^Shop went down: HTTP 503/);
    // the form on a resolved incident starts on "Resolved"
    expect(screen.getByRole("button", { name: /Resolved/, pressed: true })).toBeTruthy();
  });

  it("acknowledges an open incident and reads it again", async () => {
    let acked = false;
    const calls = stubFetch({
      "GET /api/v1/incidents/42": () => ({
        body: {
          incident: { ...base, ...(acked ? { acknowledged_at: "2026-03-01T10:06:00Z", acknowledged_by: "Bo" } : {}) },
          updates: [],
        },
      }),
      "POST /api/v1/incidents/42/acknowledge": () => {
        acked = true;
        return { status: 204 };
      },
    });
    render(<IncidentPage id={42} canWrite onBack={noop} onOpenMonitor={noop} />);
    const ack = await screen.findByRole("button", { name: "Acknowledge" });
    ack.focus();
    fireEvent.click(ack);
    await screen.findByText("Acknowledged by Bo", { selector: "h1 span" });
    expect(screen.queryByRole("button", { name: /Acknowledg/ })).toBeNull();
    // focus goes on to the update form rather than falling to the page
    await waitFor(() => expect(document.activeElement?.id).toBe("update-message"));
    expect(document.title).toBe("Incident on Shop · Tarnwick Agent");
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual([
      "GET /api/v1/incidents/42",
      "POST /api/v1/incidents/42/acknowledge",
      "GET /api/v1/incidents/42",
    ]);
  });

  it("shows a read-only account the note instead of the form, and no acknowledge", async () => {
    renderIncident({}, [], false);
    await screen.findByRole("heading", { level: 1 });
    expect(screen.queryByRole("button", { name: "Acknowledge" })).toBeNull();
    expect(screen.getByText(/This PC has read-only access/)).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("posts an update as typed, and keeps the message when posting fails", async () => {
    let answer: { status: number; body?: unknown } = { status: 500, body: { error: "Channel failed." } };
    const calls = renderIncident({}, [], true, { "POST /api/v1/incidents/42/updates": () => answer });
    const box = (await screen.findByRole("textbox")) as HTMLTextAreaElement;
    const post = screen.getByRole("button", { name: "Post update" }) as HTMLButtonElement;
    fireEvent.change(box, { target: { value: "   " } });
    expect(post.disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: /Identified/ }));
    fireEvent.click(screen.getByRole("switch", { name: /Show on status pages/ }));
    expect(screen.getByText("Internal note: only your team sees it.")).toBeTruthy();
    fireEvent.change(box, { target: { value: " Found it \n" } });
    fireEvent.click(post);
    expect((await screen.findByText("Channel failed.")).className).toContain("text-destructive");
    expect(box.value).toBe(" Found it \n");

    answer = { status: 201, body: {} };
    fireEvent.click(post);
    await screen.findByText("Internal update posted and sent to your alert channels.");
    expect(box.value).toBe("");
    const posts = calls.filter((c) => c.method === "POST");
    expect(posts[1].body).toEqual({ status: "identified", message: " Found it \n", public: false });
    await waitFor(() => expect(calls.filter((c) => c.method === "GET").length).toBe(2));
    // stage and switch keep their values
    expect(screen.getByRole("button", { name: /Identified/, pressed: true })).toBeTruthy();
    expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(false);
  });

  it("keeps the page, its typed update and the acknowledge error when a later read fails", async () => {
    let down = false;
    stubFetch({
      "GET /api/v1/incidents/42": () =>
        down
          ? { status: 502, body: { error: "can't reach Tarnwick. Check your connection" } }
          : { body: { incident: base, updates: [] } },
      "POST /api/v1/incidents/42/acknowledge": () => {
        down = true;
        return { status: 204 };
      },
    });
    render(<IncidentPage id={42} canWrite onBack={noop} onOpenMonitor={noop} />);
    const box = (await screen.findByRole("textbox")) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "Half a sentence" } });
    fireEvent.click(screen.getByRole("button", { name: "Acknowledge" }));
    const banner = await screen.findByText(/^can't reach Tarnwick. Check your connection · showing data from /);
    expect(banner.closest("[role=alert]")).toBeTruthy();
    expect(screen.getByRole("textbox")).toBe(box);
    expect(box.value).toBe("Half a sentence");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toContain("Shop");
  });

  it("shows a failed read under the back link", async () => {
    stubFetch({ "GET /api/v1/incidents/42": { status: 404, body: { error: "Not found" } } });
    render(<IncidentPage id={42} canWrite onBack={noop} onOpenMonitor={noop} />);
    expect((await screen.findByText("Not found")).className).toContain("text-destructive");
    expect(screen.getByRole("button", { name: "Incidents" })).toBeTruthy();
  });
});

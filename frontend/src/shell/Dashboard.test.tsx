import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatClock, type State } from "../lib";
import { Dashboard } from "./Dashboard";
import { signedInState } from "../test/fixtures";

// The pages are stood in by small fakes that show what they were given and
// expose their callbacks as buttons.
let mounts = 0;
vi.mock("../pages/MonitorsPage", () => ({
  MonitorsPage: (p: { onAdd?: () => void; onOpen: (id: string) => void }) => (
    <div>
      <p>page: monitors</p>
      {p.onAdd && <button onClick={p.onAdd}>add</button>}
      <button onClick={() => p.onOpen("m1")}>open m1</button>
    </div>
  ),
}));
vi.mock("../pages/MonitorPage", async () => {
  const { useState } = await import("react");
  return {
    MonitorPage: (p: {
      id: string;
      onBack: () => void;
      onEdit: (m: unknown) => void;
      onOpenIncident: (id: number) => void;
    }) => {
      const [n] = useState(() => ++mounts);
      return (
        <div>
          <p>
            page: monitor {p.id} (build {n})
          </p>
          <button onClick={p.onBack}>back</button>
          <button onClick={() => p.onEdit({ id: p.id, name: "API" })}>edit</button>
          <button onClick={() => p.onOpenIncident(9)}>open incident 9</button>
        </div>
      );
    },
  };
});
vi.mock("../pages/IncidentsPage", () => ({
  IncidentsPage: (p: { incidents: unknown[] | null; onOpen: (id: number) => void }) => (
    <div>
      <p>page: incidents ({p.incidents?.length})</p>
      <button onClick={() => p.onOpen(5)}>open incident 5</button>
    </div>
  ),
}));
vi.mock("../pages/IncidentPage", () => ({
  IncidentPage: (p: { id: number; onBack: () => void }) => (
    <div>
      <p>
        page: incident {String(p.id)} ({typeof p.id})
      </p>
      <button onClick={p.onBack}>back</button>
    </div>
  ),
}));
vi.mock("../pages/SettingsPage", async () => {
  const { PageHeader } = await import("../ui/PageHeader");
  return {
    SettingsPage: () => (
      <>
        <p>page: settings</p>
        <PageHeader title="Settings" />
      </>
    ),
  };
});
vi.mock("../editor/MonitorEditor", () => ({
  MonitorEditor: (p: { monitor?: { id: string } | null; onSaved: (a: unknown) => void; onClose: () => void }) => (
    <div role="dialog">
      <p>editor: {p.monitor ? `editing ${p.monitor.id}` : "adding"}</p>
      <button onClick={() => p.onSaved({ id: p.monitor ? p.monitor.id : "new1" })}>save</button>
      <button onClick={p.onClose}>close editor</button>
    </div>
  ),
}));

const fetchMock = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(null, { status: 204 }));

beforeEach(() => {
  mounts = 0;
  fetchMock.mockClear();
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

function setup(state: State = signedInState()) {
  const reload = vi.fn(async () => {});
  const view = render(<Dashboard state={state} reload={reload} />);
  const show = (s: State) => view.rerender(<Dashboard state={s} reload={reload} />);
  return { reload, show };
}

const page = () => screen.getByText(/^page: /).textContent;

describe("Dashboard frame", () => {
  it("shows the workspace, the open-incident count and the current navigation item", () => {
    setup();
    expect(screen.getByText("Acme Operations")).toBeTruthy();
    const nav = screen.getByRole("navigation", { name: "Main" });
    const incidents = screen.getByRole("button", { name: /Incidents/ });
    expect(nav.contains(incidents)).toBe(true);
    expect(incidents.textContent).toBe("Incidents2");
    expect(screen.getByRole("button", { name: "Monitors" }).getAttribute("aria-current")).toBe("page");

    fireEvent.click(screen.getByText("open m1"));
    expect(screen.getByRole("button", { name: "Monitors" }).getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByRole("button", { name: "Monitors" }));
    expect(page()).toBe("page: monitors");
  });

  it('shows "Loading…" for the workspace while it is absent and opens the alerts page', async () => {
    setup(signedInState({ data: {} }));
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Incidents/ }).textContent).toBe("Incidents");
    fireEvent.click(screen.getByRole("button", { name: "Alerts, team & billing" }));
    await act(async () => {});
    expect(fetchMock).toHaveBeenCalledWith("/api/open", expect.objectContaining({ body: '{"path":"/app/alerts"}' }));
  });

  it("leads back from an incident to the monitor it was opened from, else to the list", () => {
    setup();
    fireEvent.click(screen.getByText("open m1"));
    fireEvent.click(screen.getByText("open incident 9"));
    expect(page()).toBe("page: incident 9 (number)");
    fireEvent.click(screen.getByText("back"));
    expect(page()).toMatch(/^page: monitor m1/);

    fireEvent.click(screen.getByRole("button", { name: /Incidents/ }));
    fireEvent.click(screen.getByText("open incident 5"));
    fireEvent.click(screen.getByText("back"));
    expect(page()).toBe("page: incidents (3)");
  });
});

describe("a failed state read", () => {
  it("keeps the page and says so once above it, with the time of the data shown", () => {
    const at = "2026-03-01T10:00:00Z";
    const st = signedInState();
    st.data = { ...st.data, fetched_at: at, error: "can't reach Tarnwick. Check your connection" };
    render(<Dashboard state={st} reload={async () => {}} readError="Tarnwick isn't responding." />);
    expect(page()).toBe("page: monitors");
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([
      `Tarnwick isn't responding. · showing data from ${formatClock(at)}`,
    ]);
  });
});

describe("focus on a page change", () => {
  it("moves focus to the new page's heading, or to the page while its heading is not there yet", () => {
    setup();
    const settings = screen.getByRole("button", { name: "Settings" });
    settings.focus();
    fireEvent.click(settings);
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1, name: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: /Incidents/ }));
    expect(document.activeElement).toBe(screen.getByRole("main"));
  });

  it("leaves focus alone on polls", () => {
    const { show } = setup();
    const nav = screen.getByRole("button", { name: "Settings" });
    nav.focus();
    show(signedInState({ nav: { seq: 0 } }));
    expect(document.activeElement).toBe(nav);
  });
});

describe("navigation requests", () => {
  it("acts once on a request, also after the user moved elsewhere", () => {
    const { show } = setup();
    const nav5 = signedInState({ nav: { seq: 5, page: "monitor", id: "m7" } });
    show(nav5);
    expect(page()).toMatch(/^page: monitor m7/);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    show({ ...nav5, data: { ...nav5.data } });
    expect(page()).toBe("page: settings");
  });

  it("ignores a request with an empty id without using up its number", () => {
    const { show } = setup();
    show(signedInState({ nav: { seq: 3, page: "monitor", id: "" } }));
    expect(page()).toBe("page: monitors");
    show(signedInState({ nav: { seq: 3, page: "monitor", id: "m2" } }));
    expect(page()).toMatch(/^page: monitor m2/);
  });

  it("opens the overview, which needs no id", () => {
    const { show } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    show(signedInState({ nav: { seq: 2, page: "monitors" } }));
    expect(page()).toBe("page: monitors");
  });

  it('opens incident "42" with the way back to the incident list', () => {
    const { show } = setup();
    show(signedInState({ nav: { seq: 1, page: "incident", id: "42" } }));
    expect(page()).toBe("page: incident 42 (number)");
    expect(screen.getByRole("button", { name: /Incidents/ }).getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByText("back"));
    expect(page()).toBe("page: incidents (3)");
  });

  it("acts on the newest request held when the dashboard is built", () => {
    setup(signedInState({ nav: { seq: 8, page: "monitor", id: "m8" } }));
    expect(page()).toMatch(/^page: monitor m8/);
  });
});

describe("monitor editor", () => {
  it("opens the new monitor after a save and refreshes the state", async () => {
    const { reload } = setup();
    fireEvent.click(screen.getByText("add"));
    expect(screen.getByText("editor: adding")).toBeTruthy();
    fireEvent.click(screen.getByText("save"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(page()).toMatch(/^page: monitor new1/);
    await act(async () => {});
    expect(fetchMock.mock.calls.map((c) => c[0])).toContain("/api/refresh");
    expect(reload).toHaveBeenCalled();
  });

  it("builds the edited monitor page afresh after a save", () => {
    setup();
    fireEvent.click(screen.getByText("open m1"));
    expect(page()).toBe("page: monitor m1 (build 1)");
    fireEvent.click(screen.getByText("edit"));
    expect(screen.getByText("editor: editing m1")).toBeTruthy();
    fireEvent.click(screen.getByText("save"));
    expect(page()).toBe("page: monitor m1 (build 2)");
  });

  it("offers adding only with a plan, and hosts the editor only with a workspace id", () => {
    const noPlan = signedInState();
    noPlan.data = { ...noPlan.data, workspace: { workspace: { name: "X" } } };
    const first = setup(noPlan);
    expect(screen.queryByText("add")).toBeNull();
    first.show(signedInState({ account: { signed_in: true, can_write: true } }));
    fireEvent.click(screen.getByText("add"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

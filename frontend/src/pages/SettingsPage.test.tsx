import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { SettingsPage } from "./SettingsPage";
import { state, stubFetch } from "../test/fixtures";

afterEach(() => vi.unstubAllGlobals());

describe("SettingsPage", () => {
  it("sends the whole settings record with the one change, and reads the state again", async () => {
    const calls = stubFetch({ "PUT /api/settings": { status: 204 } });
    const reload = vi.fn(() => Promise.resolve());
    render(<SettingsPage state={state()} reload={reload} />);
    fireEvent.click(screen.getByRole("switch", { name: /Start with Windows/ }));
    await waitFor(() => expect(reload).toHaveBeenCalled());
    expect(calls).toEqual([{ method: "PUT", path: "/api/settings", body: { start_with_windows: true, notify: true } }]);
    // the switch follows the agent's state, which has not changed
    expect((screen.getByRole("switch", { name: /Start with Windows/ }) as HTMLInputElement).checked).toBe(false);
  });

  it("shows a failed save and sends nothing more while a save is running", async () => {
    let release!: () => void;
    const calls = stubFetch({
      "PUT /api/settings": () =>
        new Promise((resolve) => {
          release = () => resolve({ status: 500, body: { error: "Could not write settings.json." } });
        }),
    });
    render(<SettingsPage state={state()} reload={() => Promise.resolve()} />);
    const notify = screen.getByRole("switch", { name: /Windows notifications/ }) as HTMLInputElement;
    notify.focus();
    fireEvent.click(notify);
    fireEvent.click(screen.getByRole("switch", { name: /Start with Windows/ }));
    await waitFor(() => expect(calls).toHaveLength(1));
    // the switch keeps the keyboard's focus while the agent saves (a disabled one would lose it)
    expect(notify.disabled).toBe(false);
    expect(document.activeElement).toBe(notify);
    release();
    expect((await screen.findByRole("alert")).textContent).toBe("Could not write settings.json.");
    expect(calls[0].body).toEqual({ start_with_windows: false, notify: false });
    await waitFor(() =>
      expect((screen.getByRole("switch", { name: /Start with Windows/ }) as HTMLInputElement).disabled).toBe(false),
    );
  });

  it("asks before signing out", async () => {
    const calls = stubFetch({ "POST /api/logout": { status: 204 } });
    render(<SettingsPage state={state()} reload={() => Promise.resolve()} />);
    const press = (name: string) => {
      const button = screen.getByRole("button", { name });
      button.focus();
      fireEvent.click(button);
    };
    press("Sign out");
    expect(screen.getByText("Sign out of Tarnwick on this PC?")).toBeTruthy();
    // each swap leaves focus on the sign-out button that is now shown
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign out" }));
    press("Cancel");
    expect(screen.queryByText("Sign out of Tarnwick on this PC?")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign out" }));
    expect(calls).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(calls.map((c) => c.path)).toEqual(["/api/logout"]));
  });

  it("says when the session is kept in a file for want of a keyring", () => {
    const line = "Your session is stored encrypted in a file; no keyring was found.";
    const { rerender } = render(<SettingsPage state={state()} reload={() => Promise.resolve()} />);
    expect(screen.queryByText(line)).toBeNull();
    const st = state();
    st.account.key_in_file = true;
    rerender(<SettingsPage state={st} reload={() => Promise.resolve()} />);
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("shows the account as the state has it", () => {
    const st = state({ canWrite: false });
    st.settings.notify = false;
    st.login = { status: "waiting" };
    render(<SettingsPage state={st} reload={() => Promise.resolve()} />);
    expect(screen.getByText("Read-only: you can see monitors, not pause or check them")).toBeTruthy();
    expect(screen.getByText("…")).toBeTruthy();
    expect(screen.getByText("127.0.0.1:8080")).toBeTruthy();
    expect(screen.getByText(/Choose the workspace in your browser\./)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Send a test alert" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Tarnwick for Windows 0.4.0")).toBeTruthy();
  });

  // The texts that name the system or its ways, per system the agent says it runs on.
  const WINDOWS_TEXTS = {
    notify: "Windows notifications",
    start: "Start with Windows",
    startDescription:
      "Keeps Tarnwick running in the tray from the moment you sign in to Windows. Recommended: alerts only reach this PC while it's running.",
    help: "check Windows Settings › System › Notifications, and that Do not disturb is off.",
    about: "Tarnwick for Windows 0.4.0",
    sent: "Sent. It should appear in the corner of your screen.",
  };
  it.each([
    ["windows", WINDOWS_TEXTS],
    // an agent that does not say keeps the original texts
    [undefined, WINDOWS_TEXTS],
    [
      "linux",
      {
        notify: "Desktop notifications",
        start: "Start at login",
        startDescription:
          "Starts Tarnwick in the tray when you log in. Recommended: alerts only reach this PC while it's running.",
        help: "check your desktop's notification settings, and that Do not disturb is off.",
        about: "Tarnwick for Linux 0.4.0",
        sent: "Sent. It should appear where your desktop shows notifications.",
      },
    ],
  ] as const)("words its texts for the platform %s", async (platform, want) => {
    stubFetch({ "POST /api/test-notification": { status: 204 } });
    const st = state();
    if (platform) st.platform = platform;
    const { container } = render(<SettingsPage state={st} reload={() => Promise.resolve()} />);
    // a switch's name is its label followed by its description
    const notify = screen.getByRole("switch", { name: (n) => n.startsWith(want.notify) });
    const start = screen.getByRole("switch", { name: (n) => n.startsWith(want.start) });
    expect(start.getAttribute("aria-describedby") ?? "").not.toBe("");
    expect(document.getElementById(start.getAttribute("aria-describedby") ?? "")?.textContent).toBe(
      want.startDescription,
    );
    expect(notify).toBeTruthy();
    expect(container.textContent).toContain(want.help);
    expect(screen.getByText(want.about)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Send a test alert" }));
    expect(await screen.findByText(want.sent)).toBeTruthy();
    if (platform === "linux") expect(container.textContent).not.toMatch(/Windows/);
  });

  it.each([
    [{ status: 204 }, "Sent. It should appear in the corner of your screen.", "text-muted-foreground"],
    [{ status: 500, body: { error: "No notification service." } }, "No notification service.", "text-destructive"],
  ])("test alert outcome %#", async (answer, text, tone) => {
    stubFetch({ "POST /api/test-notification": answer });
    render(<SettingsPage state={state()} reload={() => Promise.resolve()} />);
    fireEvent.click(screen.getByRole("button", { name: "Send a test alert" }));
    expect((await screen.findByText(text)).className).toContain(tone);
  });
});

import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RootView } from "./RootView";
import { signedInState, signedOutState } from "../test/fixtures";

vi.mock("../pages/TrayView", () => ({
  TrayView: (p: { state: { account: { signed_in: boolean } } }) => <p>tray {String(p.state.account.signed_in)}</p>,
}));
vi.mock("./Dashboard", () => ({ Dashboard: () => <p>dashboard</p> }));
vi.mock("../pages/SignInPage", () => ({ SignInPage: () => <p>sign-in</p> }));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });

describe("RootView", () => {
  it('in the tray window shows "Loading…", then the error of a failed read, then the tray view', async () => {
    vi.useFakeTimers();
    window.history.replaceState(null, "", "/?view=tray");
    const fetch = vi.fn<(u: RequestInfo | URL) => Promise<Response>>();
    let fail!: (e: unknown) => void;
    fetch.mockReturnValueOnce(new Promise((_, reject) => (fail = reject)));
    fetch.mockResolvedValue(json(signedOutState()));
    vi.stubGlobal("fetch", fetch);

    render(<RootView />);
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(screen.getByRole("status").textContent).toBe("Loading…");
    expect(fetch).toHaveBeenCalledTimes(1); // no second read while the first hangs
    await act(async () => fail(new TypeError("Failed to fetch")));
    expect(screen.getByRole("status").textContent).toBe("Something went wrong: Tarnwick isn't responding.");
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByText("tray false")).toBeTruthy();
  });

  it("switches between the sign-in page and the dashboard with the account", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn<(u: RequestInfo | URL) => Promise<Response>>();
    fetch.mockResolvedValueOnce(json(signedOutState()));
    fetch.mockResolvedValue(json(signedInState()));
    vi.stubGlobal("fetch", fetch);

    render(<RootView />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("sign-in")).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByText("dashboard")).toBeTruthy();
  });
});

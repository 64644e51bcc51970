import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Login, State } from "../lib";
import { signedOutState } from "../test/fixtures";
import { SignInPage } from "./SignInPage";

const fetchMock = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(null, { status: 204 }));

beforeEach(() => {
  fetchMock.mockClear();
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

function setup(state: State) {
  const reload = vi.fn(async () => {});
  const view = render(<SignInPage state={state} reload={reload} />);
  return { reload, show: (s: State) => view.rerender(<SignInPage state={s} reload={reload} />) };
}

const calls = () => fetchMock.mock.calls.map(([url, init]) => [url, init?.body ?? null]);

describe("SignInPage", () => {
  it("starts a sign-in or a sign-up and reads the state again", async () => {
    const { reload } = setup(signedOutState());
    expect(screen.getByText(/^Opens 127\.0\.0\.1:8443, where you can use your email/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with your browser" }));
    fireEvent.click(screen.getByRole("button", { name: "Create a free account" }));
    await act(async () => {});
    expect(calls()).toEqual([
      ["/api/login", '{"signup":false}'],
      ["/api/login", '{"signup":true}'],
    ]);
    expect(reload).toHaveBeenCalledTimes(2);
  });

  it("does not read the state again when the call failed", async () => {
    fetchMock.mockResolvedValueOnce(new Response('{"error":"x"}', { status: 502 }));
    const { reload } = setup(signedOutState());
    fireEvent.click(screen.getByRole("button", { name: "Sign in with your browser" }));
    await act(async () => {});
    expect(reload).not.toHaveBeenCalled();
  });

  it.each<[string, Login, boolean]>([
    ["idle", { status: "" }, false],
    ["error without a text", { status: "error", error: "" }, false],
    ["error with an absent text", { status: "error", error: null }, false],
    ["idle with a leftover text", { status: "", error: "old" }, false],
    ["error with a text", { status: "error", error: "sign-in failed: access denied" }, true],
  ])("shows the buttons (%s) with an error box only for an error text", (_n, login, box) => {
    setup(signedOutState(login));
    expect(screen.getByRole("button", { name: "Sign in with your browser" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Create a free account" })).toBeTruthy();
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(box ? login.error : null);
  });

  it("puts focus on the new first control when the card swaps, and names the page", () => {
    const { show } = setup(signedOutState());
    expect(document.title).toBe("Sign in · Tarnwick Agent");
    const start = screen.getByRole("button", { name: "Sign in with your browser" });
    start.focus();
    show(signedOutState({ status: "waiting", url: "https://example.com/authorize" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Copy the sign-in link" }));
    show(signedOutState({ status: "error", error: "sign-in failed: access denied" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign in with your browser" }));
  });

  it("while waiting, names the site host with its port and offers only Cancel without a link", async () => {
    const { reload } = setup(
      signedOutState(
        { status: "waiting", error: "Your browser didn't open. Open the link below to continue." },
        "http://localhost:9090",
      ),
    );
    expect(screen.getByRole("status").textContent).toContain(
      "Sign in on localhost:9090 and choose a workspace. You'll come straight back here.",
    );
    expect(screen.getByText("Your browser didn't open. Open the link below to continue.")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Cancel",
      "Privacy policy",
      "Terms of service",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(async () => {});
    expect(calls()).toEqual([["/api/login/cancel", null]]);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('copies the sign-in link and keeps "Link copied" until a write is refused', async () => {
    const writeText = vi.fn(async (_t: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const waiting = signedOutState({ status: "waiting", url: "http://127.0.0.1:8443/oauth/authorize?x=1" });
    const { show } = setup(waiting);
    fireEvent.click(screen.getByRole("button", { name: "Copy the sign-in link" }));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith("http://127.0.0.1:8443/oauth/authorize?x=1");
    expect(screen.getByRole("button", { name: "Link copied" })).toBeTruthy();

    // A cancel and a new attempt keep the flag.
    show(signedOutState());
    show(waiting);
    expect(screen.getByRole("button", { name: "Link copied" })).toBeTruthy();

    writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.click(screen.getByRole("button", { name: "Link copied" }));
    await act(async () => {});
    expect(screen.getByRole("button", { name: "Copy the sign-in link" })).toBeTruthy();
  });

  it("opens the privacy and terms pages on the website", async () => {
    setup(signedOutState());
    fireEvent.click(screen.getByRole("button", { name: "Privacy policy" }));
    fireEvent.click(screen.getByRole("button", { name: "Terms of service" }));
    await act(async () => {});
    expect(calls()).toEqual([
      ["/api/open", '{"path":"/privacy"}'],
      ["/api/open", '{"path":"/terms"}'],
    ]);
  });
});

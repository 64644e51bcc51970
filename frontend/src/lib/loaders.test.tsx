import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useServiceLoader, useStateLoader } from "./loaders";

interface Pending {
  url: string;
  resolve: (r: Response) => void;
  reject: (e: unknown) => void;
}

// A fetch whose answers the test hands out one by one, in any order.
function controlledFetch() {
  const pending: Pending[] = [];
  const fetch = vi.fn(
    (url: RequestInfo | URL) =>
      new Promise<Response>((resolve, reject) => {
        pending.push({ url: String(url), resolve, reject });
      }),
  );
  vi.stubGlobal("fetch", fetch);
  const take = (url: string) => {
    const i = pending.findIndex((p) => p.url === url);
    if (i < 0) throw new Error(`no request for ${url}; pending: ${pending.map((p) => p.url).join(", ")}`);
    return pending.splice(i, 1)[0];
  };
  return { fetch, pending, take };
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("useServiceLoader", () => {
  it("drops an answer that arrives for a path that is no longer current", async () => {
    const net = controlledFetch();
    const { result, rerender } = renderHook(({ path }) => useServiceLoader<{ n: string }>(path, 0), {
      initialProps: { path: "/monitors/a" },
    });
    await waitFor(() => expect(net.pending).toHaveLength(1));
    rerender({ path: "/monitors/b" });
    await waitFor(() => expect(net.pending).toHaveLength(2));

    await act(async () => net.take("/api/v1/monitors/b").resolve(json({ n: "b" })));
    await waitFor(() => expect(result.current.data).toEqual({ n: "b" }));
    await act(async () => net.take("/api/v1/monitors/a").resolve(json({ n: "a" })));
    expect(result.current.data).toEqual({ n: "b" });
    expect(result.current.error).toBeNull();
  });

  it("keeps the data on a failed read, and clears both when the path changes", async () => {
    const net = controlledFetch();
    const { result, rerender } = renderHook(({ path }) => useServiceLoader<{ n: number }>(path, 0), {
      initialProps: { path: "/incidents/1" as string | null },
    });
    await waitFor(() => expect(net.pending).toHaveLength(1));
    await act(async () => net.take("/api/v1/incidents/1").resolve(json({ n: 1 })));
    await waitFor(() => expect(result.current.data).toEqual({ n: 1 }));

    let reloaded: Promise<void> | undefined;
    act(() => {
      reloaded = result.current.reload();
    });
    await act(async () => net.take("/api/v1/incidents/1").resolve(json({ error: "Service unavailable." }, 503)));
    await act(async () => reloaded);
    expect(result.current.error).toBe("Service unavailable.");
    expect(result.current.data).toEqual({ n: 1 });

    rerender({ path: null });
    expect(result.current.data).toBeNull();
    expect(result.current.error).toBeNull();
    expect(net.pending).toHaveLength(0);
  });

  it("reads again every interval while the path stays", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => json([]));
    vi.stubGlobal("fetch", fetch);
    const { unmount } = renderHook(() => useServiceLoader("/incidents", 15_000));
    expect(fetch).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    expect(fetch).toHaveBeenCalledTimes(3);
    unmount();
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});

describe("useServiceLoader while hidden or answered out of order", () => {
  it("reads nothing while the page is hidden and once when it is shown", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => json([]));
    vi.stubGlobal("fetch", fetch);
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    renderHook(() => useServiceLoader("/monitors/a", 15_000));
    expect(fetch).toHaveBeenCalledTimes(1);
    visibility.mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    await act(async () => vi.advanceTimersByTimeAsync(120_000));
    expect(fetch).toHaveBeenCalledTimes(1);
    visibility.mockReturnValue("visible");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(fetch).toHaveBeenCalledTimes(2);
    visibility.mockRestore();
  });

  it("never lets an older answer replace a newer one", async () => {
    const net = controlledFetch();
    const { result } = renderHook(() => useServiceLoader<{ n: number }>("/monitors/a", 0));
    await waitFor(() => expect(net.pending).toHaveLength(1));
    act(() => void result.current.reload());
    expect(net.pending).toHaveLength(2);
    const [older, newer] = net.pending.splice(0);
    await act(async () => newer.resolve(json({ n: 2 })));
    await waitFor(() => expect(result.current.data).toEqual({ n: 2 }));
    await act(async () => older.resolve(json({ n: 1 })));
    expect(result.current.data).toEqual({ n: 2 });
    expect(result.current.error).toBeNull();
  });
});

describe("useStateLoader", () => {
  it("keeps the last state when a read fails and reports the error", async () => {
    const net = controlledFetch();
    const { result } = renderHook(() => useStateLoader(60_000));
    await waitFor(() => expect(net.pending).toHaveLength(1));
    await act(async () =>
      net.take("/api/state").resolve(json({ account: { signed_in: false, can_write: false }, site: "s" })),
    );
    await waitFor(() => expect(result.current.state?.site).toBe("s"));
    expect(result.current.state?.data).toEqual({});

    let p: Promise<void> | undefined;
    act(() => {
      p = result.current.reload();
    });
    await act(async () => net.take("/api/state").reject(new TypeError("Failed to fetch")));
    await act(async () => p);
    expect(result.current.error).toBe("Tarnwick isn't responding.");
    expect(result.current.state?.site).toBe("s");
  });

  it("counts an answer that is not a state as a failure", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("<!doctype html>", { status: 200 })),
    );
    const { result } = renderHook(() => useStateLoader(60_000));
    await waitFor(() => expect(result.current.error).not.toBeNull());
    expect(result.current.state).toBeNull();
  });

  it("names the state it holds, keeps it on 304 and reads nothing while the page is hidden", async () => {
    vi.useFakeTimers();
    const seen: (string | null)[] = [];
    let answer = () =>
      new Response(JSON.stringify({ account: { signed_in: false, can_write: false }, site: "one" }), {
        status: 200,
        headers: { ETag: '"1"' },
      });
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
        seen.push(new Headers(init?.headers).get("If-None-Match"));
        return answer();
      }),
    );
    const { result } = renderHook(() => useStateLoader(2000));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(result.current.state?.site).toBe("one");
    const first = result.current.state;

    answer = () => new Response(null, { status: 304 });
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(seen).toEqual([null, '"1"']);
    expect(result.current.state).toBe(first); // the same object: nothing was parsed or rendered anew
    expect(result.current.error).toBeNull(); // an unchanged state is not a failure

    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    expect(seen).toHaveLength(2);
    visibility.mockReturnValue("visible");
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(seen).toHaveLength(3);
    visibility.mockRestore();
    vi.useRealTimers();
  });

  it("asks for the change since the state it holds, applies it, and reads the whole state when a change doesn't fit", async () => {
    const net = controlledFetch();
    const a = { id: "a", name: "A", status: "up", down: false };
    const b = { id: "b", name: "B", status: "up", down: false };
    const whole = (tag: string, monitors: unknown[]) =>
      new Response(JSON.stringify({ account: { signed_in: true, can_write: true }, data: { monitors } }), {
        status: 200,
        headers: { ETag: tag },
      });
    const change = (since: string, tag: string, body: object) =>
      new Response(JSON.stringify({ since, tag, ...body }), { status: 200, headers: { ETag: tag } });
    const { result } = renderHook(() => useStateLoader(60_000));
    await waitFor(() => expect(net.pending).toHaveLength(1));
    await act(async () => net.take("/api/state").resolve(whole('"1"', [a, b])));
    const first = result.current.state!;
    const heldA = first.data.monitors![0];

    const b2 = { ...b, status: "down", down: true };
    act(() => void result.current.reload());
    await act(async () =>
      net.take("/api/state?since=%221%22").resolve(change('"1"', '"2"', { monitors: { changed: [b2], removed: [] } })),
    );
    expect(result.current.state!.data.monitors).toEqual([a, b2]);
    expect(result.current.state!.data.monitors![0]).toBe(heldA); // unchanged: the very object rendered before
    expect(result.current.state!.account).toBe(first.account);
    expect(first.data.monitors).toEqual([a, b]); // the held state was not touched

    // A change from another state than the one held: dropped, and the whole state read at once.
    act(() => void result.current.reload());
    await act(async () =>
      net
        .take("/api/state?since=%222%22")
        .resolve(change('"9"', '"10"', { monitors: { changed: [], removed: ["a"] } })),
    );
    await act(async () => net.take("/api/state").resolve(whole('"3"', [b])));
    expect(result.current.state!.data.monitors).toEqual([b]);
    expect(result.current.error).toBeNull();

    // A change that names a monitor the page doesn't hold: the same.
    act(() => void result.current.reload());
    await act(async () =>
      net
        .take("/api/state?since=%223%22")
        .resolve(change('"3"', '"4"', { monitors: { changed: [], removed: ["zz"] } })),
    );
    await act(async () => net.take("/api/state").resolve(whole('"5"', [a])));
    expect(result.current.state!.data.monitors).toEqual([a]);
    expect(result.current.error).toBeNull();
  });

  it("reads one at a time: a tick during a read is skipped, a reload waits and then reads anew", async () => {
    vi.useFakeTimers();
    const net = controlledFetch();
    const st = (site: string) => json({ account: { signed_in: false, can_write: false }, site });
    const { result } = renderHook(() => useStateLoader(2000));
    expect(net.pending).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(net.pending).toHaveLength(1); // the ticks found the first read running

    let reloaded = false;
    act(() => void result.current.reload().then(() => (reloaded = true)));
    act(() => void result.current.reload());
    expect(net.pending).toHaveLength(1);
    await act(async () => net.take("/api/state").resolve(st("old")));
    expect(result.current.state?.site).toBe("old");
    expect(reloaded).toBe(false); // its read began before the reload was asked for
    expect(net.pending).toHaveLength(1); // both reloads share the one read that follows
    await act(async () => net.take("/api/state").resolve(st("new")));
    expect(result.current.state?.site).toBe("new");
    expect(reloaded).toBe(true);
  });
});

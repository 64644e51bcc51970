// What a state poll costs the overview at 1,000 monitors: the render time of
// each poll (React's own measure of the commit) and the state bytes read. Most
// polls find the state unchanged (304), some bring a new time with the same
// monitors, some a few changed monitors. Prints figures, asserts nothing:
//   cd frontend && npx vitest bench --run src/pages/overviewPolls.bench.tsx
// jsdom lays nothing out, so the frame and card heights are set by hand, and
// React runs its development build: the browser figures are lower.
import { Profiler, useImperativeHandle, type Ref } from "react";
import { act, render } from "@testing-library/react";
import { bench, describe, vi } from "vitest";
import { useStateLoader, type Monitor } from "../lib";
import { checks, monitor, state } from "../test/fixtures";
import { MonitorsPage } from "./MonitorsPage";

const MONITORS = 1000;
const POLLS = 200;
// Of every ten polls: one brings changed monitors, one only a new time, the rest are unchanged.
const kindOf = (poll: number) => (poll % 10 === 0 ? "changed" : poll % 10 === 5 ? "time" : "unchanged");

vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
  return this.dataset.frame !== undefined ? 720 : 0;
});
vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
  return this.dataset.index !== undefined ? 150 : 0;
});

let monitors: Monitor[] = Array.from({ length: MONITORS }, (_, i) =>
  monitor({ id: `m${i}`, name: `Monitor ${i}`, recent: checks(40), last_checked_at: "2026-03-01T10:00:00Z" }),
);
let tag = 1;
let fetchedAt = Date.parse("2026-03-01T10:00:00Z");
let next: "first" | "changed" | "time" | "unchanged" = "first";
let bytesRead = 0;

vi.stubGlobal(
  "fetch",
  vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
    const held = new Headers(init?.headers).get("If-None-Match");
    if (next === "changed") {
      // A few monitors have a new check.
      monitors = monitors.map((m, i) =>
        i % 50 === tag % 50 ? { ...m, recent: [...(m.recent ?? []).slice(1), checks(1, tag % 3 !== 0)[0]] } : m,
      );
    }
    if (next !== "unchanged" && next !== "first") {
      tag++;
      fetchedAt += 15_000;
    }
    if (held === `"${tag}"`) return new Response(null, { status: 304 });
    const body = JSON.stringify(
      state({ monitors, data: { fetched_at: new Date(fetchedAt).toISOString(), workspace: undefined } }),
    );
    const res = new Response(body, { status: 200, headers: { ETag: `"${tag}"` } });
    const text = res.text.bind(res);
    res.text = async () => {
      bytesRead += body.length;
      return text();
    };
    return res;
  }),
);

interface Poller {
  reload: () => Promise<void>;
}

function Page({ poller }: { poller: Ref<Poller> }) {
  const { state: s, reload } = useStateLoader(3_600_000);
  useImperativeHandle(poller, () => ({ reload }), [reload]);
  return (
    <div data-frame="" style={{ overflowY: "auto" }}>
      {s && <MonitorsPage state={s} reload={reload} onOpen={() => {}} />}
    </div>
  );
}

const costs: Record<string, number[]> = { changed: [], time: [], unchanged: [] };
const bytes: Record<string, number> = { changed: 0, time: 0, unchanged: 0 };
let renderMs = 0;
const poller: { current: Poller | null } = { current: null };
let poll = 0;

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))] ?? NaN;
};
const line = (name: string, values: number[]) =>
  `${name}: ${values.length} polls, p50 ${percentile(values, 50).toFixed(2)} ms, p95 ${percentile(values, 95).toFixed(2)} ms, ` +
  `max ${Math.max(...values, 0).toFixed(2)} ms`;

describe(`overview, ${MONITORS} monitors`, () => {
  const report = () => {
    const all = [...costs.changed, ...costs.time, ...costs.unchanged];
    console.log(`# render time per state poll (React commit), ${MONITORS} monitors`);
    console.log(`#   ${line("all polls", all)} (target p95 < 50 ms)`);
    for (const kind of ["changed", "time", "unchanged"])
      console.log(
        `#   ${line(kind, costs[kind])}; state bytes read ${bytes[kind]} (${(bytes[kind] / (costs[kind].length || 1) / 1024).toFixed(0)} KiB a poll)`,
      );
  };

  bench(
    "one state poll",
    async () => {
      if (!poller.current) {
        await act(async () => {
          render(
            <Profiler id="overview" onRender={(_id, _phase, actual) => (renderMs += actual)}>
              <Page poller={poller} />
            </Profiler>,
          );
        });
        await act(async () => new Promise((r) => setTimeout(r, 0)));
      }
      const kind = kindOf(++poll);
      next = kind;
      renderMs = 0;
      const before = bytesRead;
      await act(async () => poller.current!.reload());
      costs[kind].push(renderMs);
      bytes[kind] += bytesRead - before;
      if (poll === POLLS) report();
    },
    { iterations: POLLS, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});

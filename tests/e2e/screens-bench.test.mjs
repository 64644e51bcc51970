// The whole cost of a state poll with 1,000 monitors as the user pays it on the
// page's main thread (parsing the answer, comparing it with the state held, and
// rendering), in the overview and in the tray view; the state bytes each read
// had to parse, and the page's JS heap over a stretch of polling. Figures are
// printed, not asserted. The dashboard is built for it with `vite build --mode
// bench`, which records those three steps as User Timing measures (a normal
// build records nothing). A render's cost is React's rendering work and its commit:
// React builds a long list in slices and lets the page run between them, and those
// pauses are not the render's (the whole span is printed beside it). Runs by hand like the other benchmarks:
//   TARNWICK_BENCH=1 [TARNWICK_BENCH_POLLS=40] [TARNWICK_BENCH_MINUTES=30] node --test screens-bench.test.mjs
// TARNWICK_BENCH_POLLS sets the polls measured per view (default 40), TARNWICK_BENCH_TICK_MS the
// simulator's check period (see below); TARNWICK_BENCH_MINUTES
// the heap stretch (default 1; 30 for the full soak). While the overview is measured the
// agent is asked to fetch the monitors again after every fifth answer, so that some polls
// bring a changed state and most find it unchanged.
// Each run is made once per simulator check rate and per way the simulator writes its JSON:
// TARNWICK_BENCH_TICKS (default "1000,30000": the simulator's default, about 30 times the
// service's rate, and the service's real rate, each monitor checked at its own interval) and
// TARNWICK_BENCH_LAYOUTS (default "compact,pretty,reordered"); the pretty-printed and reordered
// runs are printed beside the compact one at the same rate. A poll's cost is the state request's
// own time (sent to answered, as the page waits for it) plus the parse, the change's application
// or the comparison, and the renders.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { launchBrowser, repoRoot, signIn, skipReason, startStack, waitUntil } from "./lib/harness.mjs";

const MONITORS = 1000;
const minutes = Number(process.env.TARNWICK_BENCH_MINUTES || 1);
const POLLS = Number(process.env.TARNWICK_BENCH_POLLS || 40);
const REFRESH_EVERY = 5;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] ?? NaN;

// The steps of a poll that the bench build measures; the render step is named per view.
const steps = (render) => ["state-parse", "state-compare", render];

// Over `polls` state polls (or those that arrive in time on a slow machine): the cost
// of each poll, and all main-thread time per poll (CDP Performance metrics, garbage
// collection included) with the longest single task. A poll may render more than
// once (the overview commits its cards in a deferred second pass), so a poll's cost
// is the sum of the User Timing measures `names` (parse, compare, renders) that start
// after its answer arrived and before the next one.
async function pollCost(page, polls, names, { everyNth = 0, onNth = () => {} } = {}) {
  if ((await page.evaluate(() => document.visibilityState)) !== "visible") throw new Error("the page is hidden");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.evaluate((names) => {
    window.__renders = [];
    window.__answers = [];
    performance.setResourceTimingBufferSize(100_000);
    new PerformanceObserver((list) => {
      for (const e of list.getEntries())
        if (names.includes(e.name) || e.name === `${names[2]}-span`)
          window.__renders.push({ name: e.name, start: e.startTime, ms: e.duration });
    }).observe({ type: "measure" });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (new URL(e.name).pathname === "/api/state")
          window.__answers.push({
            at: e.responseEnd,
            status: e.responseStatus,
            bytes: e.decodedBodySize,
            requestMs: e.responseEnd - e.startTime,
          });
      }
    }).observe({ type: "resource" });
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: "longtask" });
  }, names);
  const metric = async (name) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name).value;
  let seen = 0;
  const onResponse = (r) => {
    if (new URL(r.url()).pathname !== "/api/state") return;
    seen++;
    if (everyNth && seen % everyNth === 0) onNth();
  };
  page.on("response", onResponse);
  const task0 = await metric("TaskDuration");
  const script0 = await metric("ScriptDuration");
  // Polls come every 2 s; a loaded machine answers slower, so wait longer rather than fail.
  await waitUntil(() => seen >= polls, { timeoutMs: polls * 2000 + 60_000, message: `${polls} state polls` }).catch(
    () => {},
  );
  if (seen === 0) throw new Error("no state poll arrived");
  const task = ((await metric("TaskDuration")) - task0) * 1000;
  const script = ((await metric("ScriptDuration")) - script0) * 1000;
  page.off("response", onResponse);
  const longest = await page.evaluate(() => window.__longest);
  const { renders, answers } = await page.evaluate(() => ({ renders: window.__renders, answers: window.__answers }));
  await cdp.detach();

  // Renders before the first answer belong to a poll from before the window.
  answers.sort((a, b) => a.at - b.at);
  // The request is part of what the user waits for.
  const perPoll = answers.map((a) => ({ ms: 0, requestMs: a.requestMs, renders: 0 }));
  const byStep = Object.fromEntries(names.map((n) => [n, 0]));
  let counted = 0;
  let span = 0;
  for (const r of renders) {
    let i = answers.length - 1;
    while (i >= 0 && answers[i].at > r.start) i--;
    if (i < 0) continue;
    if (r.name === `${names[2]}-span`) {
      span += r.ms;
      continue;
    }
    perPoll[i].ms += r.ms;
    byStep[r.name] += r.ms;
    if (r.name === names[2]) {
      perPoll[i].renders++;
      counted++;
    }
  }
  const costs = perPoll
    .filter((p) => p.ms > 0)
    .map((p) => p.ms + p.requestMs)
    .sort((a, b) => a - b);
  const all = perPoll.map((p) => p.ms + p.requestMs).sort((a, b) => a - b);
  const requests = perPoll.map((p) => p.requestMs).sort((a, b) => a - b);
  const unchanged = answers.filter((a) => a.status === 304);
  const changed = answers.filter((a) => a.status !== 304);
  const changedPolls = changed.length || 1;
  return {
    steps: Object.fromEntries(Object.entries(byStep).map(([n, ms]) => [n, ms / changedPolls])),
    renderSpanMs: span / changedPolls,
    polls: seen,
    answers: answers.length,
    unchanged: unchanged.length,
    unchangedBytes: unchanged.reduce((n, a) => n + a.bytes, 0),
    changedBytesMean: changed.reduce((n, a) => n + a.bytes, 0) / (changed.length || 1),
    requestP50Ms: percentile(requests, 50),
    requestP95Ms: percentile(requests, 95),
    p50Ms: percentile(costs, 50),
    p95Ms: percentile(costs, 95),
    allP50Ms: percentile(all, 50),
    allP95Ms: percentile(all, 95),
    rendered: costs.length,
    renders: counted,
    costMeanMs: costs.reduce((a, b) => a + b, 0) / (costs.length || 1),
    costMedianMs: costs[Math.floor(costs.length / 2)] ?? NaN,
    costMaxMs: costs[costs.length - 1] ?? NaN,
    renderMaxMs: Math.max(...renders.filter((r) => r.name === names[2]).map((r) => r.ms), -Infinity),
    taskMs: task / seen,
    scriptMs: script / seen,
    longestTaskMs: longest,
  };
}

async function heap(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  await cdp.detach();
  return usedSize / (1024 * 1024);
}

const fmt = (r) =>
  `${r.answers} state answers, ${r.unchanged} of them unchanged (304) with ${r.unchangedBytes} state bytes parsed, ` +
  `the changed ones ${(r.changedBytesMean / 1024).toFixed(0)} KiB each; ` +
  `whole poll (request + parse + apply or compare + render) of the polls that did any: p50 ${r.p50Ms.toFixed(1)} ms, ` +
  `p95 ${r.p95Ms.toFixed(1)} ms; the request alone p50 ${r.requestP50Ms.toFixed(1)} ms, p95 ${r.requestP95Ms.toFixed(1)} ms; ` +
  `per changed poll on average ` +
  Object.entries(r.steps)
    .map(([n, ms]) => `${n} ${ms.toFixed(1)} ms`)
    .join(", ") +
  ` (the render from its start to its commit, with the pauses in which React let the page do other work: ${r.renderSpanMs.toFixed(1)} ms); ` +
  `all polls: p50 ${r.allP50Ms.toFixed(1)} ms, p95 ${r.allP95Ms.toFixed(1)} ms; ` +
  `cost per poll (the sum of its renders) mean ${r.costMeanMs.toFixed(1)} ms, median ${r.costMedianMs.toFixed(1)} ms, ` +
  `max ${r.costMaxMs.toFixed(1)} ms (target < 50 ms), ${r.renders} renders in ${r.rendered} polls that rendered ` +
  `(longest single render ${r.renderMaxMs.toFixed(1)} ms); all main-thread time per poll ${r.taskMs.toFixed(1)} ms ` +
  `(script ${r.scriptMs.toFixed(1)} ms), longest task ${r.longestTaskMs.toFixed(0)} ms, over ${r.polls} polls`;

// The agent hands its pages the state as it is; the devserver compresses it for a
// browser that asks, and its brotli takes tens of seconds over a 3 MB state on a
// loaded machine, so that hardly a poll would arrive. The page asks for no encoding.
const uncompressed = (page) => page.setExtraHTTPHeaders({ "Accept-Encoding": "identity" });

const skip = process.env.TARNWICK_BENCH ? skipReason() : "a benchmark: set TARNWICK_BENCH=1 to run it";

// The dashboard built to record its timing, in a temporary folder.
function benchBuild() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-bench-dist-"));
  const built = spawnSync("npx", ["vite", "build", "--mode", "bench", "--outDir", out, "--emptyOutDir"], {
    cwd: path.join(repoRoot, "frontend"),
    stdio: ["ignore", "ignore", "inherit"],
  });
  if (built.status !== 0) throw new Error("the bench build of the dashboard failed");
  return out;
}

// Waits until the page has had `n` state answers since it was loaded (or a generous while on a slow machine).
async function statePolls(page, n) {
  const count = () =>
    page.evaluate(
      () => performance.getEntriesByType("resource").filter((e) => new URL(e.name).pathname === "/api/state").length,
    );
  const end = Date.now() + n * 3000 + 60_000;
  let seen = await count();
  while (seen < n && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 1000));
    seen = await count();
  }
  return seen;
}

const ticks = (process.env.TARNWICK_BENCH_TICKS || "1000,30000").split(",").filter(Boolean);
const layouts = (process.env.TARNWICK_BENCH_LAYOUTS || "compact,pretty,reordered").split(",").filter(Boolean);
// The p95 of the compact run per rate and view, for the ratios of the other layouts.
const compactP95 = new Map();
// Targets, printed beside the figures: p95 at the service's real rate and at the simulator's default.
const target = (tick) => (Number(tick) >= 30000 ? 20 : 40);

for (const tick of ticks) {
  for (const layout of layouts) {
    test(
      `state polls with ${MONITORS} monitors, checks every ${tick} ms tick, ${layout} JSON`,
      { skip, timeout: (minutes * 60 + 1200) * 1000 },
      async (t) => {
        await run(t, tick, layout);
      },
    );
  }
}

function report(view, tick, layout, r) {
  const key = `${view} ${tick}`;
  if (layout === "compact") compactP95.set(key, r.p95Ms);
  const base = compactP95.get(key);
  const ratio =
    layout !== "compact" && base ? `, ${(r.p95Ms / base).toFixed(2)}× the compact run's p95 (target ≤ 1.2×)` : "";
  console.log(`#   p95 ${r.p95Ms.toFixed(1)} ms against a target of ${target(tick)} ms${ratio}`);
}

let built = null;
process.on("exit", () => built && fs.rmSync(built, { recursive: true, force: true }));

async function run(t, tick, layout) {
  built ??= benchBuild();
  const dist = built;
  const stack = await startStack({
    simArgs: ["--monitors", String(MONITORS), "--tick-ms", tick, "--json-layout", layout],
    static: dist,
  });
  t.after(() => stack.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await stack.openPage(browser);
  await uncompressed(page);
  await signIn(page, stack, { timeoutMs: 180_000 });
  const count = await waitUntil(
    async () => {
      const { data } = await stack.api("GET", "/api/state");
      const n = data?.data?.monitors?.length ?? 0;
      return n >= MONITORS && n;
    },
    { timeoutMs: 120_000, message: `the agent to fetch ${MONITORS} monitors` },
  );
  // Only the cards near the visible part are drawn.
  await waitUntil(async () => (await page.getByRole("article").count()) > 0, {
    timeoutMs: 300_000,
    message: "the monitor cards",
  });

  // A page in the background reads nothing: the consent page of the sign-in left this one behind.
  await page.bringToFront();
  // Some polls bring a changed state: after every few answers the agent fetches the monitors again.
  const overview = await pollCost(page, POLLS, steps("monitors-render"), {
    everyNth: REFRESH_EVERY,
    onNth: () => void stack.api("POST", "/api/refresh").catch(() => {}),
  });
  const label = `${tick} ms tick, ${layout} JSON`;
  console.log(
    `# overview (${label}), ${count} monitors, ${await page.getByRole("article").count()} cards drawn: ${fmt(overview)}`,
  );
  report("overview", tick, layout, overview);
  const polled = await statePolls(page, 100);
  console.log(`# overview (${label}) JS heap after GC after ${polled} polls: ${(await heap(page)).toFixed(1)} MB`);

  const tray = await stack.openPage(browser, { query: "?view=tray", viewport: { width: 340, height: 470 } });
  await uncompressed(tray);
  // A loaded machine answers the first 3 MB state slowly.
  await tray.getByRole("button", { name: "Open dashboard" }).waitFor({ timeout: 180_000 });
  await tray.bringToFront();
  const trayCost = await pollCost(tray, POLLS, steps("tray-render"));
  console.log(`# tray view (${label}): ${fmt(trayCost)}`);
  report("tray", tick, layout, trayCost);
  await tray.context().close();

  // The heap over a stretch of polling, once.
  if (tick !== ticks[0] || layout !== layouts[0]) return;
  const before = await heap(page);
  await new Promise((r) => setTimeout(r, minutes * 60_000));
  const after = await heap(page);
  console.log(
    `# overview JS heap after GC: ${before.toFixed(1)} MB, after ${minutes} min of polling ${after.toFixed(1)} MB ` +
      `(${(after - before >= 0 ? "+" : "") + (after - before).toFixed(1)} MB)`,
  );
}

// The dashboard's screens against the devserver and the simulator: the monitors
// overview with live data and its card actions, a monitor page with its chart,
// deleting a monitor, an incident (acknowledge, public and internal updates),
// the settings switches, the tray view, and a read-only account's view.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { launchBrowser, screenshots, signIn, skipReason, startStack, waitUntil } from "./lib/harness.mjs";

const skip = skipReason();

async function simMonitor(stack, name) {
  const { data } = await stack.sim("GET", "/sim/monitors");
  const m = data.find((x) => x.name === name);
  assert.ok(m, `the simulator has a monitor "${name}"`);
  return m;
}

async function simRequests(stack, method, p) {
  const { data } = await stack.sim("GET", "/sim/requests");
  const log = Array.isArray(data) ? data : (data.requests ?? []);
  return log.filter((r) => r.method === method && r.path === p);
}

const card = (page, name) => page.getByRole("article", { name, exact: true });
const nav = (page, name) => page.getByRole("navigation", { name: "Main" }).getByRole("button", { name });

// The changing actions of the overview. Card buttons carry their monitor's name ("Pause, Acme website");
// the writing account's test proves that these patterns find the buttons, the read-only one that they are gone.
const OVERVIEW_ACTIONS = [/^Add monitor$/, /^Check now\b/, /^Pause\b/];
const countButtons = (scope, name) => scope.getByRole("button", { name }).count();

async function cardOrder(page) {
  return page.getByRole("article").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
}

test("screens of a writing account", { skip, timeout: 300_000 }, async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await stack.openPage(browser);
  await signIn(page, stack);

  await t.test("the overview shows the live monitors, down ones first", async () => {
    await page.getByText(/^Updated .* · refreshes every 15 seconds$/).waitFor({ timeout: 30_000 });
    await card(page, "Acme website").waitFor();
    const { data } = await stack.api("GET", "/api/state");
    const monitors = data.data.monitors;
    const shown = await cardOrder(page);
    assert.equal(shown.length, monitors.length);
    const downNames = monitors.filter((m) => m.status === "down" && !m.paused && !m.maintenance).map((m) => m.name);
    assert.deepEqual(new Set(shown.slice(0, downNames.length)), new Set(downNames));
    const tile = page.locator("main div", { hasText: new RegExp(`^Monitors${monitors.length}of \\d+ on your plan$`) });
    assert.equal(await tile.count(), 1, 'the "Monitors" tile with the count and the plan');
    // every card has its 40-slot strip
    const strip = card(page, "Acme website").getByRole("img", { name: /^Last \d+ checks: \d+ up, \d+ down$/ });
    assert.equal(await strip.locator("> div").count(), 40);
    for (const name of OVERVIEW_ACTIONS) assert.ok((await countButtons(page, name)) > 0, `a button named ${name}`);
    await screenshots(page, "screens-monitors");
  });

  await t.test('"Check now" and pause/resume reach the service', async () => {
    const m = await simMonitor(stack, "Acme website");
    const id = encodeURIComponent(m.id);
    const c = card(page, "Acme website");
    await c.getByRole("button", { name: "Check now" }).click();
    await waitUntil(async () => (await simRequests(stack, "POST", `/api/v1/monitors/${id}/check`)).length === 1, {
      message: "the check request at the simulator",
    });

    await c.getByRole("button", { name: "Pause" }).click();
    await waitUntil(async () => (await simRequests(stack, "PATCH", `/api/v1/monitors/${id}`)).length === 1, {
      message: "the pause request at the simulator",
    });
    // the agent polls again after a change; the card follows within a few state polls
    await c.getByRole("button", { name: "Resume" }).waitFor({ timeout: 20_000 });
    await c.getByText("Paused", { exact: true }).waitFor();
    assert.equal(await c.getByRole("button", { name: "Check now" }).isDisabled(), true);
    assert.equal((await simMonitor(stack, "Acme website")).paused, true);

    await c.getByRole("button", { name: "Resume" }).click();
    await c.getByRole("button", { name: "Pause" }).waitFor({ timeout: 20_000 });
    assert.equal((await simMonitor(stack, "Acme website")).paused, false);
  });

  await t.test("a monitor that goes down moves to the top after a refresh", async () => {
    const m = await simMonitor(stack, "Postgres primary");
    await stack.sim("POST", `/sim/monitors/${encodeURIComponent(m.id)}/status`, {
      status: "down",
      error: "HTTP 500 from the e2e test",
    });
    await page.getByRole("button", { name: "Refresh" }).click();
    const c = card(page, "Postgres primary");
    await c.getByText("HTTP 500 from the e2e test").waitFor({ timeout: 20_000 });
    const order = await cardOrder(page);
    const { data } = await stack.api("GET", "/api/state");
    const downCount = data.data.monitors.filter((x) => x.status === "down" && !x.paused && !x.maintenance).length;
    assert.ok(
      order.indexOf("Postgres primary") < downCount,
      `"Postgres primary" stands among the ${downCount} down monitors`,
    );
    assert.equal(await c.getByText("—", { exact: true }).count(), 1, "no response time while down");
    await stack.sim("POST", `/sim/monitors/${encodeURIComponent(m.id)}/status`, { status: "auto" });
  });

  await t.test("a monitor page shows its chart and the hovered bucket", async () => {
    await card(page, "Acme website").getByRole("button", { name: "Acme website", exact: true }).click();
    await page.getByRole("heading", { level: 1, name: /Acme website/ }).waitFor();
    const chart = page.getByRole("img", { name: "Response time over 24h" });
    await chart.waitFor({ timeout: 20_000 });
    for (const label of ["Uptime · 24h", "Uptime · 7 days", "Uptime · 30 days"])
      await page.getByText(label, { exact: true }).waitFor();
    const box = await chart.boundingBox();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    assert.match(await tip.textContent(), /Average \d+ ms · p95 \d+ ms\d+ checks/);
    await screenshots(page, "screens-monitor");
    await page.mouse.move(box.x - 40, box.y - 40);
    await tip.waitFor({ state: "detached" });

    await page.getByRole("tab", { name: "7 days" }).click();
    await page.getByRole("img", { name: "Response time over 7d" }).waitFor({ timeout: 20_000 });
    assert.equal(await page.getByRole("tab", { name: "7 days" }).getAttribute("aria-selected"), "true");
    const m = await simMonitor(stack, "Acme website");
    const reads = await simRequests(stack, "GET", `/api/v1/monitors/${encodeURIComponent(m.id)}/series`);
    assert.ok(
      reads.some((r) => r.query === "range=7d"),
      "the 7-day series was read",
    );
  });

  await t.test("a heartbeat monitor shows its ping address instead of a chart", async () => {
    await page.getByRole("button", { name: "Monitors", exact: true }).first().click();
    await card(page, "Nightly database backup")
      .getByRole("button", { name: "Nightly database backup", exact: true })
      .click();
    await page.getByRole("heading", { level: 2, name: "Ping URL" }).waitFor({ timeout: 20_000 });
    assert.equal(await page.getByRole("img", { name: /Response time over/ }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Check now" }).count(), 0);
    await page.getByRole("button", { name: "Copy Ping URL" }).waitFor();
    await screenshots(page, "screens-heartbeat");
  });

  await t.test("deleting a monitor returns to the overview without it", async () => {
    await nav(page, "Monitors").click();
    const m = await simMonitor(stack, "Edge router");
    await card(page, "Edge router").getByRole("button", { name: "Edge router", exact: true }).click();
    await page.getByRole("button", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete Edge router?" });
    await dialog.waitFor();
    await screenshots(page, "screens-delete");
    await dialog.getByRole("button", { name: "Delete monitor" }).click();
    await page.getByRole("heading", { level: 1, name: "Monitors" }).waitFor();
    await card(page, "Edge router").waitFor({ state: "detached", timeout: 20_000 });
    assert.equal((await simRequests(stack, "DELETE", `/api/v1/monitors/${encodeURIComponent(m.id)}`)).length, 1);
    const { data } = await stack.sim("GET", "/sim/monitors");
    assert.equal(
      data.some((x) => x.id === m.id),
      false,
    );
  });

  await t.test("an incident is acknowledged and gets public and internal updates", async () => {
    await nav(page, /^Incidents/).click();
    await page.getByRole("heading", { level: 1, name: "Incidents" }).waitFor();
    await screenshots(page, "screens-incidents");
    const { data } = await stack.api("GET", "/api/state");
    const open = data.data.incidents.find((i) => !i.resolved_at && !i.acknowledged_at);
    assert.ok(open, "the simulator has an open incident that nobody acknowledged");
    await page
      .getByRole("button", { name: new RegExp(`^${open.monitor_name}`) })
      .first()
      .click();
    await page.getByRole("heading", { level: 2, name: "Timeline" }).waitFor({ timeout: 20_000 });

    const ack = page.getByRole("button", { name: "Acknowledge" });
    await ack.click();
    await page
      .getByRole("heading", { level: 1 })
      .getByText(/^Acknowledged by /)
      .waitFor({ timeout: 20_000 });
    assert.equal(await ack.count(), 0);
    assert.equal((await simRequests(stack, "POST", `/api/v1/incidents/${open.id}/acknowledge`)).length, 1);

    const message = page.getByLabel("What's happening?");
    await message.fill("Payments are failing for some customers.\nWe are on it.");
    await page.getByRole("button", { name: /Identified/ }).click();
    await page.getByRole("button", { name: "Post update" }).click();
    await page.getByText("Posted, sent to your alert channels and shown on status pages.").waitFor({ timeout: 20_000 });
    assert.equal(await message.inputValue(), "");
    const timeline = page.getByRole("heading", { level: 2, name: "Timeline" }).locator("xpath=ancestor::section[1]");
    await timeline.getByText("We are on it.", { exact: false }).waitFor({ timeout: 20_000 });

    await page.getByRole("switch", { name: /Show on status pages/ }).click({ force: true });
    await message.fill("Root cause: an expired API key at the payment provider.");
    await page.getByRole("button", { name: "Post update" }).click();
    await page.getByText("Internal update posted and sent to your alert channels.").waitFor({ timeout: 20_000 });
    await timeline.getByText("Root cause: an expired API key", { exact: false }).waitFor({ timeout: 20_000 });
    const internal = timeline.getByRole("listitem").filter({ hasText: "Root cause" });
    assert.match(await internal.textContent(), /^IdentifiedInternal/);
    const announced = timeline.getByRole("listitem").filter({ hasText: "We are on it." });
    assert.doesNotMatch(await announced.textContent(), /Internal/);

    const detail = await stack.api("GET", `/api/v1/incidents/${open.id}`);
    const posted = detail.data.updates.slice(-2).map((u) => [u.status, u.public, u.message]);
    assert.deepEqual(posted, [
      ["identified", true, "Payments are failing for some customers.\nWe are on it."],
      ["identified", false, "Root cause: an expired API key at the payment provider."],
    ]);
    await screenshots(page, "screens-incident");
  });

  await t.test("the settings switches round-trip through the agent", async () => {
    await nav(page, "Settings").click();
    const start = page.getByRole("switch", { name: /Start at login/ });
    const notify = page.getByRole("switch", { name: /Desktop notifications/ });
    await start.waitFor();
    let { data } = await stack.api("GET", "/api/state");
    // The agent here runs on Linux, and the page says so in Linux's words.
    assert.equal(data.platform, "linux");
    await page.getByText(`Tarnwick for Linux ${data.version}`).waitFor();
    const initial = data.settings;
    assert.equal(await start.isChecked(), initial.start_with_windows);
    assert.equal(await notify.isChecked(), initial.notify);

    await start.click({ force: true });
    await waitUntil(async () => (await start.isChecked()) !== initial.start_with_windows, {
      message: "the switch to follow the agent",
    });
    ({ data } = await stack.api("GET", "/api/state"));
    assert.deepEqual(data.settings, { start_with_windows: !initial.start_with_windows, notify: initial.notify });
    const saved = JSON.parse(fs.readFileSync(path.join(stack.configHome, "Tarnwick", "settings.json"), "utf8"));
    assert.equal(saved.start_with_windows, !initial.start_with_windows);

    // notifications off: the test alert cannot be sent
    if (initial.notify) {
      await notify.click({ force: true });
      await waitUntil(async () => !(await notify.isChecked()), { message: "notifications off" });
    }
    assert.equal(await page.getByRole("button", { name: "Send a test alert" }).isDisabled(), true);
    ({ data } = await stack.api("GET", "/api/state"));
    assert.deepEqual(data.settings, { start_with_windows: !initial.start_with_windows, notify: false });
    await screenshots(page, "screens-settings");
    await notify.click({ force: true });
    await waitUntil(async () => notify.isChecked(), { message: "notifications on again" });
    assert.equal(await page.getByRole("button", { name: "Send a test alert" }).isDisabled(), false);

    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByText("Sign out of Tarnwick on this PC?").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await page.getByText("Sign out of Tarnwick on this PC?").count(), 0);
  });

  await t.test("the tray view at 340 by 470", async () => {
    const tray = await stack.openPage(browser, { query: "?view=tray", viewport: { width: 340, height: 470 } });
    await tray.getByRole("button", { name: "Open dashboard" }).waitFor({ timeout: 20_000 });
    const { data } = await stack.api("GET", "/api/state");
    const monitors = data.data.monitors;
    const down = monitors.filter((m) => m.status === "down" && !m.paused && !m.maintenance).length;
    const headline =
      down === 0 ? "All monitors are up" : down === 1 ? "1 monitor is down" : `${down} monitors are down`;
    await tray.getByText(headline, { exact: true }).waitFor({ timeout: 20_000 });
    const rows = tray.getByRole("listitem");
    const shown = Math.min(7, monitors.length);
    await waitUntil(async () => (await rows.count()) === shown + (monitors.length > 7 ? 1 : 0), {
      message: "the tray rows",
    });
    if (monitors.length > 7) await tray.getByText(`and ${monitors.length - 7} more`).waitFor();
    // nothing spills out of the window
    const overflow = await tray.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false);
    await screenshots(tray, "screens-tray");
    await tray.context().close();
  });

  assert.deepEqual(page.foreignRequests, [], "the page loads nothing from other origins");
});

test("screens of a read-only account", { skip, timeout: 180_000 }, async (t) => {
  const stack = await startStack({ simArgs: ["--read-only"] });
  t.after(() => stack.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await stack.openPage(browser);
  await signIn(page, stack, { access: "Read only" });

  await card(page, "Acme website").waitFor({ timeout: 30_000 });
  for (const name of [...OVERVIEW_ACTIONS, /^Resume\b/]) assert.equal(await countButtons(page, name), 0, `no ${name}`);
  // what a read-only account keeps is found by the same kind of pattern
  assert.ok((await countButtons(page, /^Snooze notifications\b/)) > 0);
  await screenshots(page, "screens-monitors-readonly");

  await card(page, "Acme website").getByRole("button", { name: "Acme website", exact: true }).click();
  await page.getByRole("img", { name: "Response time over 24h" }).waitFor({ timeout: 20_000 });
  for (const name of ["Check now", "Pause", "Edit", "Delete"]) {
    assert.equal(await page.getByRole("button", { name, exact: true }).count(), 0, `no "${name}" on the monitor page`);
  }

  await nav(page, /^Incidents/).click();
  await page.getByRole("heading", { level: 1, name: "Incidents" }).waitFor();
  await page.locator("main li button").first().click();
  await page.getByText(/This PC has read-only access\./).waitFor({ timeout: 20_000 });
  assert.equal(await page.getByRole("button", { name: "Acknowledge" }).count(), 0);

  await nav(page, "Settings").click();
  await page.getByText("Read-only: you can see monitors, not pause or check them").waitFor();
});

test(
  "a long overview draws the cards in view and Tab walks through them in order",
  { skip, timeout: 300_000 },
  async (t) => {
    const stack = await startStack({ simArgs: ["--monitors", "150", "--calm"] });
    t.after(() => stack.stop());
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const page = await stack.openPage(browser);
    await signIn(page, stack, { timeoutMs: 60_000 });
    await page.getByText(/^Updated .* · refreshes every 15 seconds$/).waitFor({ timeout: 60_000 });
    const { data } = await stack.api("GET", "/api/state");
    const total = data.data.monitors.length;
    assert.ok(total > 150, `${total} monitors`);
    await page.getByRole("article").first().waitFor({ timeout: 30_000 });

    const drawn = await cardOrder(page);
    assert.ok(drawn.length > 2 && drawn.length < 30, `${drawn.length} of ${total} cards drawn`);

    // Tab goes through each card's controls and on to the next card, in list order and
    // well past the cards first drawn; each focused control is scrolled into view.
    await page.getByRole("article").first().getByRole("button").first().focus();
    const visited = [];
    for (let step = 0; step < 3 * 40; step++) {
      const at = await page.evaluate(() => {
        const el = document.activeElement;
        const card = el?.closest("article");
        const r = el.getBoundingClientRect();
        return {
          index: card ? Number(card.parentElement.dataset.index) : null,
          inView: r.top >= 0 && r.bottom <= window.innerHeight,
        };
      });
      assert.notEqual(at.index, null, `focus stays on a card (step ${step})`);
      assert.ok(at.inView, `the focused control of card ${at.index} is in view`);
      if (visited.at(-1) !== at.index) visited.push(at.index);
      await page.keyboard.press("Tab");
    }
    assert.deepEqual(
      visited,
      Array.from({ length: visited.length }, (_, i) => i),
    );
    assert.ok(visited.length >= 30, `${visited.length} cards visited`);
    const drawnNow = await cardOrder(page);
    assert.ok(!drawnNow.includes(drawn[0]), "the first cards have left the document");
    assert.ok(drawnNow.length < 30, `${drawnNow.length} cards drawn after the walk`);

    // Back from a monitor opened deep in the list: the same scroll position, and focus on its card.
    const name = await page.evaluate(() => {
      const article = document.activeElement.closest("article");
      article.querySelector("button").focus(); // the card's name
      return article.getAttribute("aria-label");
    });
    const left = await page.evaluate(() => document.querySelector("main").scrollTop);
    assert.ok(left > 2000, `scrolled ${left} px down`);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { level: 1, name: new RegExp(name) }).waitFor({ timeout: 20_000 });
    await page.locator("main").getByRole("button", { name: "Monitors", exact: true }).click();
    await waitUntil(
      () =>
        page.evaluate(
          (n) =>
            document.activeElement?.tagName === "BUTTON" &&
            document.activeElement.closest("article")?.getAttribute("aria-label") === n,
          name,
        ),
      { timeoutMs: 20_000, message: `focus back on the card of ${name}` },
    );
    // The same place give or take the cards measured anew as they are drawn again, with the card in view.
    const back = await page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      return { top: document.querySelector("main").scrollTop, inView: r.top >= 0 && r.bottom <= window.innerHeight };
    });
    assert.ok(Math.abs(back.top - left) < 40, `back at ${back.top} px, left at ${left} px`);
    assert.ok(back.inView, "the focused card is in view");
  },
);

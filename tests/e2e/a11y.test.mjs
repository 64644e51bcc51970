// Accessibility of the dashboard in Chromium: every screen, in light and dark,
// scanned by axe-core with no serious or critical violation; and the main
// journeys done with the keyboard alone (add a monitor, acknowledge an
// incident, sign out), with focus landing where the next step starts.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { test } from "node:test";
import { launchBrowser, signIn, skipReason, startStack, waitUntil } from "./lib/harness.mjs";

const skip = skipReason();
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"];

/** The serious and critical violations on the page as it stands, in both colour schemes, as readable lines. */
async function scan(page, label) {
  const found = [];
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate(async () => {
      await document.fonts.ready;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
    });
    // Evaluated rather than added as a script tag, so that the page's own rules don't stop it.
    if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
    const violations = await page.evaluate(
      async (tags) =>
        (await window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] }))
          .violations,
      TAGS,
    );
    for (const v of violations) {
      if (v.impact !== "serious" && v.impact !== "critical") continue;
      const where = v.nodes
        .slice(0, 4)
        .map((n) => `    ${n.target.join(" ")}: ${(n.failureSummary ?? "").replace(/\s+/g, " ")}`)
        .join("\n");
      found.push(`${label} (${colorScheme}) ${v.id}: ${v.help}\n${where}`);
    }
  }
  await page.emulateMedia({ colorScheme: "light" });
  return found;
}

/** What has focus: its role, accessible name basics and id, for messages and checks. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { tag: "body", text: "", id: "" };
    const label = el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "";
    return { tag: el.tagName.toLowerCase(), role: el.getAttribute("role") || "", text: label.trim(), id: el.id };
  });

/** Presses Tab until the focused element matches; proves it is reachable from the keyboard. */
async function tabTo(page, match, { max = 80, back = false } = {}) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    const f = await focused(page);
    if (match(f)) return f;
  }
  throw new Error(`no element reached by Tab matched ${match}`);
}

const named = (re) => (f) => re.test(f.text);

async function focusOnHeading(page, name) {
  await waitUntil(
    async () => {
      const f = await focused(page);
      return f.tag === "h1" && name.test(f.text);
    },
    { timeoutMs: 20_000, message: `focus on the heading ${name}` },
  );
}

test("every screen passes axe-core in light and dark", { skip, timeout: 420_000 }, async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await stack.openPage(browser);
  const nav = (name) => page.getByRole("navigation", { name: "Main" }).getByRole("button", { name });
  const problems = [];

  await page.getByRole("button", { name: "Sign in with your browser" }).waitFor({ timeout: 30_000 });
  problems.push(...(await scan(page, "sign-in")));
  await signIn(page, stack);

  await page.getByRole("article", { name: "Acme website", exact: true }).waitFor({ timeout: 30_000 });
  problems.push(...(await scan(page, "overview")));
  await page.getByRole("searchbox").fill("acme");
  await page.getByRole("button", { name: "Down", exact: true }).click();
  problems.push(...(await scan(page, "overview, filtered")));
  await page.getByRole("searchbox").fill("");
  await page.getByRole("button", { name: "Down", exact: true }).click();

  await page
    .getByRole("article", { name: "Acme website", exact: true })
    .getByRole("button", { name: "Acme website", exact: true })
    .click();
  await page.getByRole("img", { name: "Response time over 24h" }).waitFor({ timeout: 20_000 });
  problems.push(...(await scan(page, "monitor detail")));
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  await page.getByRole("dialog", { name: /^Delete / }).waitFor();
  problems.push(...(await scan(page, "delete dialog")));
  await page.keyboard.press("Escape");

  await nav(/^Incidents/).click();
  await page.getByRole("heading", { level: 1, name: "Incidents" }).waitFor();
  await page.locator("main ul button").first().waitFor({ timeout: 20_000 });
  problems.push(...(await scan(page, "incidents")));
  await page.locator("main ul button").first().click();
  await page.getByRole("heading", { level: 2, name: "Timeline" }).waitFor({ timeout: 20_000 });
  problems.push(...(await scan(page, "incident")));

  await nav("Settings").click();
  await page.getByRole("switch", { name: /Start at login/ }).waitFor();
  problems.push(...(await scan(page, "settings")));

  await nav("Monitors").click();
  for (const type of [
    "Website",
    "TCP port",
    "UDP port",
    "Ping",
    "API",
    "DNS",
    "Heartbeat",
    "Third-party service",
    "LLM API",
  ]) {
    await page.getByRole("main").getByRole("button", { name: "Add monitor", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Add a monitor" });
    await dialog.waitFor();
    await dialog
      .getByRole("radiogroup", { name: "Monitor type" })
      .locator("label")
      .filter({ hasText: new RegExp(`^${type}`) })
      .click();
    await page.waitForTimeout(300); // the type's own lists (regions, services) arrive
    problems.push(...(await scan(page, `editor: ${type}`)));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }

  const tray = await stack.openPage(browser, { query: "?view=tray", viewport: { width: 340, height: 470 } });
  await tray.getByRole("button", { name: "Open dashboard" }).waitFor({ timeout: 20_000 });
  await tray.getByRole("listitem").first().waitFor({ timeout: 20_000 });
  problems.push(...(await scan(tray, "tray view")));
  // Nothing it shows is cut off: the list fits, or scrolls from the keyboard.
  const fits = await tray.evaluate(() => {
    const body = document.querySelector("header + div");
    return body.scrollHeight <= body.clientHeight + 1 || body.tabIndex === 0;
  });
  assert.equal(fits, true, "the tray list fits its window or can be scrolled with the keyboard");
  await tray.context().close();

  assert.deepEqual(problems, [], `axe-core found serious or critical violations:\n${problems.join("\n")}`);
});

test(
  "keyboard-only journeys: add a monitor, acknowledge an incident, sign out",
  { skip, timeout: 300_000 },
  async (t) => {
    const stack = await startStack();
    t.after(() => stack.stop());
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const page = await stack.openPage(browser);
    await signIn(page, stack);
    await page.getByRole("article", { name: "Acme website", exact: true }).waitFor({ timeout: 30_000 });

    await t.test("add a monitor", async () => {
      await tabTo(page, (f) => f.tag === "button" && f.text === "Add monitor");
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Add a monitor" });
      await dialog.waitFor();
      // the address takes focus first; the page behind is out of reach
      assert.equal((await focused(page)).tag, "input");
      assert.equal((await page.locator("body > [inert]").count()) > 0, true, "the page behind the dialog is inert");
      await page.keyboard.type("https://keyboard.example.com");
      await tabTo(page, (f) => f.tag === "button" && f.text === "Add monitor", { max: 60 });
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached", timeout: 20_000 });
      await focusOnHeading(page, /keyboard\.example\.com/);
      await waitUntil(
        async () =>
          (await stack.sim("GET", "/sim/monitors")).data.some((m) => m.url === "https://keyboard.example.com"),
        { message: "the new monitor at the service" },
      );
    });

    await t.test("focus stays on a sensible control after each action", async () => {
      await tabTo(page, named(/^Monitors$/), { back: true });
      await page.keyboard.press("Enter");
      await focusOnHeading(page, /^Monitors$/);
      const acme = page.getByRole("article", { name: "Acme website", exact: true });
      // Pausing disables the card's buttons while it runs; focus comes back to the button, now "Resume".
      await acme.getByRole("button", { name: /^Pause\b/ }).focus();
      await page.keyboard.press("Enter");
      await acme.getByRole("button", { name: /^Resume\b/ }).waitFor({ timeout: 20_000 });
      await waitUntil(async () => /^Resume\b/.test((await focused(page)).text), { message: "focus on Resume" });
      await page.keyboard.press("Enter");
      await acme.getByRole("button", { name: /^Pause\b/ }).waitFor({ timeout: 20_000 });
      await waitUntil(async () => /^Pause\b/.test((await focused(page)).text), { message: "focus on Pause" });

      // Snoozing from the menu swaps it for "Unsnooze", and back.
      await acme.getByRole("button", { name: /^Snooze notifications/ }).focus();
      await page.keyboard.press("Enter");
      assert.equal((await focused(page)).role, "menuitem");
      await page.keyboard.press("Enter");
      await waitUntil(async () => /^Unsnooze\b/.test((await focused(page)).text), {
        timeoutMs: 20_000,
        message: "focus on Unsnooze",
      });
      await page.keyboard.press("Enter");
      await waitUntil(async () => /^Snooze notifications/.test((await focused(page)).text), {
        timeoutMs: 20_000,
        message: "focus back on the snooze menu's button",
      });

      // A settings switch keeps focus while the agent saves it.
      await tabTo(page, named(/^Settings$/), { back: true });
      await page.keyboard.press("Enter");
      await focusOnHeading(page, /^Settings$/);
      const notify = page.getByRole("switch", { name: /Desktop notifications/ });
      const before = await notify.isChecked();
      await notify.focus();
      await page.keyboard.press("Space");
      await waitUntil(async () => (await notify.isChecked()) !== before, { message: "the switch saved" });
      assert.equal(await notify.evaluate((el) => el === document.activeElement), true, "focus stays on the switch");
      await page.keyboard.press("Space");
      await waitUntil(async () => (await notify.isChecked()) === before, { message: "the switch saved back" });
      if (!before) {
        await page.keyboard.press("Space");
        await waitUntil(async () => notify.isChecked(), { message: "notifications on" });
      }
      // The test alert's button is disabled while it sends; focus comes back to it after.
      await tabTo(page, (f) => f.tag === "button" && f.text === "Send a test alert");
      await page.keyboard.press("Enter");
      const outcome = page
        .getByRole("button", { name: "Send a test alert" })
        .locator("xpath=following-sibling::*[@role='status']");
      await waitUntil(async () => !["", "Sending…"].includes(await outcome.textContent()), {
        timeoutMs: 20_000,
        message: "the test alert's outcome",
      });
      await waitUntil(async () => (await focused(page)).text === "Send a test alert", {
        message: "focus back on the test alert's button",
      });
    });

    await t.test("acknowledge an incident", async () => {
      await tabTo(page, named(/^Incidents/), { back: true });
      await page.keyboard.press("Enter");
      await focusOnHeading(page, /^Incidents$/);
      const { data } = await stack.api("GET", "/api/state");
      const open = data.data.incidents.find((i) => !i.resolved_at && !i.acknowledged_at);
      assert.ok(open, "the simulator has an open incident that nobody acknowledged");
      await page.locator("main ul button").first().waitFor({ timeout: 20_000 });
      await tabTo(page, (f) => f.tag === "button" && f.text.startsWith(open.monitor_name) && /Down/.test(f.text));
      await page.keyboard.press("Enter");
      await focusOnHeading(page, new RegExp(`^${open.monitor_name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
      await tabTo(page, (f) => f.tag === "button" && f.text === "Acknowledge");
      await page.keyboard.press("Enter");
      await page
        .getByRole("heading", { level: 1 })
        .getByText(/^Acknowledged by /)
        .waitFor({ timeout: 20_000 });
      // focus goes on to the update form rather than to the page
      await waitUntil(async () => (await focused(page)).id === "update-message", {
        message: "focus on the update message",
      });
    });

    await t.test("sign out", async () => {
      await tabTo(page, named(/^Settings$/), { back: true });
      await page.keyboard.press("Enter");
      await focusOnHeading(page, /^Settings$/);
      await tabTo(page, (f) => f.tag === "button" && f.text === "Sign out");
      await page.keyboard.press("Enter");
      await page.getByText("Sign out of Tarnwick on this PC?").waitFor();
      const f = await focused(page);
      assert.equal(f.text, "Sign out", "the confirmation puts focus on its sign-out button");
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Sign in with your browser" }).waitFor({ timeout: 20_000 });
      assert.equal(await page.title(), "Sign in · Tarnwick Agent");
    });
  },
);

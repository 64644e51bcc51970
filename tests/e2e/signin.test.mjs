import assert from "node:assert/strict";
import { test } from "node:test";
import { launchBrowser, screenshots, signIn, skipReason, startStack, waitUntil } from "./lib/harness.mjs";

test(
  "signs in through the browser and shows the dashboard frame",
  { skip: skipReason(), timeout: 120_000 },
  async (t) => {
    const stack = await startStack();
    t.after(() => stack.stop());
    const browser = await launchBrowser();
    t.after(() => browser.close());

    const page = await stack.openPage(browser);
    const simHost = new URL(stack.simUrl).host;

    // The sign-in page, drawn with the bundled fonts.
    await page.getByRole("heading", { level: 1, name: "Tarnwick" }).waitFor();
    await page
      .getByText(`Opens ${simHost}, where you can use your email, Google or GitHub.`, { exact: false })
      .waitFor();
    // The document is "Tarnwick Agent"; each page puts its own name in front.
    const html = await page.evaluate(async () => (await fetch(location.href)).text());
    assert.match(html, /<title>Tarnwick Agent<\/title>/);
    assert.equal(await page.title(), "Sign in · Tarnwick Agent");
    const loadedFonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, ""));
    });
    assert.ok(loadedFonts.includes("Geist Variable"), `fonts loaded: ${loadedFonts.join(", ")}`);
    await screenshots(page, "signin");

    // The dark theme follows the system's scheme without a reload.
    const background = async (colorScheme) => {
      await page.emulateMedia({ colorScheme });
      return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    };
    const light = await background("light");
    const dark = await background("dark");
    assert.notEqual(light, dark);
    await page.emulateMedia({ colorScheme: "light" });

    // The sign-in: the page waits while the user is in the browser.
    const name = await (async () => {
      const waiting = page.getByText("Continue in your browser");
      const signingIn = signIn(page, stack);
      await waiting.waitFor({ timeout: 15_000 });
      await page.getByText(`Sign in on ${simHost} and choose a workspace.`, { exact: false }).waitFor();
      await screenshots(page, "signin-waiting");
      return signingIn;
    })();
    assert.ok(name, "the consent page offered a workspace");

    // The dashboard frame with the chosen workspace.
    const nav = page.getByRole("navigation", { name: "Main" });
    for (const item of ["Monitors", "Incidents", "Settings"]) await nav.getByRole("button", { name: item }).waitFor();
    assert.equal(await nav.getByRole("button", { name: "Monitors" }).getAttribute("aria-current"), "page");
    await page.getByText(name, { exact: true }).first().waitFor({ timeout: 20_000 });
    await waitUntil(async () => (await page.getByText("Loading…").count()) === 0, { message: "the first data" });
    await screenshots(page, "dashboard");

    const state = await stack.api("GET", "/api/state");
    assert.equal(state.data.account.signed_in, true);

    // Signing out shows the sign-in page by itself; the next sign-in starts at "Monitors" again.
    await nav.getByRole("button", { name: "Incidents" }).click();
    assert.equal(await nav.getByRole("button", { name: "Incidents" }).getAttribute("aria-current"), "page");
    assert.equal((await stack.api("POST", "/api/logout")).status, 204);
    await page.getByRole("button", { name: "Sign in with your browser" }).waitFor({ timeout: 10_000 });
    await signIn(page, stack);
    assert.equal(await nav.getByRole("button", { name: "Monitors" }).getAttribute("aria-current"), "page");

    assert.deepEqual(page.foreignRequests, [], "the page loads nothing from other origins");
  },
);

test(
  "a declined consent brings the sign-in buttons back with the error",
  { skip: skipReason(), timeout: 120_000 },
  async (t) => {
    const stack = await startStack();
    t.after(() => stack.stop());
    const browser = await launchBrowser();
    t.after(() => browser.close());

    const page = await stack.openPage(browser);
    stack.skipOpenUrls();
    await page.getByRole("button", { name: "Sign in with your browser" }).click();
    const consent = await page.context().newPage();
    await consent.goto(await stack.nextOpenUrl());
    await Promise.all([
      consent.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/callback\b/, { waitUntil: "load" }),
      consent.getByRole("button", { name: "Decline" }).click(),
    ]);
    await consent.getByRole("heading", { name: "Sign-in didn't finish" }).waitFor();

    const alert = page.getByRole("alert");
    await alert.waitFor({ timeout: 20_000 });
    assert.equal((await alert.textContent()).trim(), "you declined access on the website");
    await page.getByRole("button", { name: "Sign in with your browser" }).waitFor();
    await screenshots(page, "signin-declined");
  },
);

// The monitor editor against the devserver and the simulator: adding, editing, plan limits.
import assert from "node:assert/strict";
import { test } from "node:test";
import { launchBrowser, screenshots, signIn, skipReason, startStack, waitUntil } from "./lib/harness.mjs";

const opts = { skip: skipReason(), timeout: 180_000 };

async function signedIn(t, { simArgs = [], viewport } = {}) {
  const stack = await startStack({ simArgs });
  t.after(() => stack.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await stack.openPage(browser, viewport ? { viewport } : {});
  await signIn(page, stack);
  const state = await stack.api("GET", "/api/state");
  return { stack, page, workspaceId: state.data.account.workspace_id };
}

async function openAdd(page) {
  await page.getByRole("main").getByRole("button", { name: "Add monitor" }).click();
  const dialog = page.getByRole("dialog", { name: "Add a monitor" });
  await dialog.waitFor();
  return dialog;
}

// The type picker's radios are drawn as cards; a user clicks the card's label.
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const typeCard = (dialog, label) =>
  dialog
    .getByRole("radiogroup", { name: "Monitor type" })
    .locator("label")
    .filter({ hasText: new RegExp(`^${escape(label)}`) });
const chooseType = (dialog, label) => typeCard(dialog, label).click();

async function simMonitor(stack, name) {
  const { data } = await stack.sim("GET", "/sim/monitors");
  return data.find((m) => m.name === name);
}

test("adds a website monitor and shows its page", opts, async (t) => {
  const { stack, page } = await signedIn(t);
  const dialog = await openAdd(page);
  const url = dialog.getByLabel("URL", { exact: true });
  assert.ok(await url.evaluate((el) => el === document.activeElement), "the address is focused first");
  await dialog.getByRole("group", { name: "Check from" }).waitFor();
  await screenshots(page, "editor-add-website");

  // The web view's own checks stop an empty address.
  await dialog.getByRole("button", { name: "Add monitor" }).click();
  assert.equal(await url.evaluate((el) => el.validity.valueMissing), true);

  await url.fill("https://shop.example.com");
  await dialog.getByLabel(/^Name/).fill("Shop front");
  await dialog.getByLabel("Page must contain").fill("Add to cart");
  await dialog.getByLabel(/^Headers/).fill("X-Uptime-Check: s3cret\nnot a header");
  await dialog.getByRole("button", { name: "Add monitor" }).click();

  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("heading", { level: 1, name: "Shop front" }).waitFor();
  const saved = await waitUntil(() => simMonitor(stack, "Shop front"), { message: "the new monitor at the service" });
  assert.equal(saved.type, "http");
  assert.equal(saved.url, "https://shop.example.com");
  assert.equal(saved.keyword, "Add to cart");
  assert.deepEqual(saved.config.headers, { "X-Uptime-Check": "s3cret" });
});

test("edits a TCP monitor, showing and sending the address without its scheme", opts, async (t) => {
  const { stack, page } = await signedIn(t);
  const before = await waitUntil(() => simMonitor(stack, "Postgres primary"), { message: "the seeded TCP monitor" });
  assert.match(before.url, /^tcp:\/\//);
  await page
    .getByRole("article", { name: "Postgres primary" })
    .getByRole("button", { name: "Postgres primary", exact: true })
    .click();
  await page.getByRole("button", { name: "Edit" }).click();

  const dialog = page.getByRole("dialog", { name: "Edit tcp port monitor" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("radiogroup", { name: "Monitor type" }).count(), 0, "the type is kept");
  const address = dialog.getByLabel("Host and port");
  assert.equal(await address.inputValue(), before.url.replace(/^tcp:\/\//, ""));
  await screenshots(page, "editor-edit-tcp");

  await dialog.getByLabel(/^Name/).fill("Postgres main");
  await dialog.getByRole("button", { name: "Save changes" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("heading", { level: 1, name: "Postgres main" }).waitFor();
  const after = await simMonitor(stack, "Postgres main");
  assert.equal(after.id, before.id);
  assert.equal(after.url, before.url);
});

test("a provider watched by region cannot be saved until a region is ticked", opts, async (t) => {
  const { stack, page } = await signedIn(t);
  const dialog = await openAdd(page);
  await chooseType(dialog, "Third-party service");
  const submit = dialog.page().getByRole("button", { name: "Watch service" });
  assert.equal(await submit.isDisabled(), true, "no service chosen yet");

  await dialog.getByPlaceholder("Search AWS, Stripe, Supabase…").fill("aws");
  await dialog.getByRole("radiogroup", { name: "Service" }).getByText("AWS", { exact: true }).click();
  const hint = page.getByText("Choose the regions you use.", { exact: true });
  await hint.waitFor();
  assert.equal(await submit.isDisabled(), true);
  const region = dialog.getByRole("checkbox", { name: /Europe \(Ireland\)/ });
  await region.waitFor();
  await screenshots(page, "editor-service-regions");

  await region.check();
  await hint.waitFor({ state: "detached" });
  await dialog.getByLabel(/^Name/).fill("AWS Europe");
  assert.equal(await submit.isDisabled(), false);
  await submit.click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("heading", { level: 1, name: "AWS Europe" }).waitFor();
  const saved = await waitUntil(() => simMonitor(stack, "AWS Europe"), {
    message: "the service monitor at the service",
  });
  assert.equal(saved.config.service, "aws");
  assert.deepEqual(saved.config.components, ["eu-west-1"]);
});

test("a free plan locks heartbeats and shows its limit with the upgrade link", opts, async (t) => {
  const { stack, page, workspaceId } = await signedIn(t, { simArgs: ["--plan", "free"] });
  let dialog = await openAdd(page);
  assert.match(await typeCard(dialog, "Heartbeat").textContent(), /BIRCH\+/);
  await chooseType(dialog, "Heartbeat");
  await dialog.getByText("Heartbeat monitors are part of the Birch and Crest plans").waitFor();
  assert.equal(await dialog.getByLabel(/^Name/).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Add monitor" }).last().isDisabled(), true);
  await screenshots(page, "editor-locked-heartbeat");

  // Intervals below the plan's minimum are offered but disabled, with the plan that has them.
  await chooseType(dialog, "Website");
  const interval = dialog.getByLabel("Check every");
  assert.equal(await interval.inputValue(), "300");
  const disabled = await interval.locator("option:disabled").allTextContents();
  assert.deepEqual(disabled, ["30 seconds (Crest)", "1 minute (Birch)"]);
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });

  // Fill the workspace up to the plan's limit, then try one more in the dialog.
  for (let i = 0; i < 20; i++) {
    const { status } = await stack.api("POST", `/api/v1/workspaces/${encodeURIComponent(workspaceId)}/monitors`, {
      type: "ping",
      name: `filler ${i}`,
      url: `10.0.0.${i + 1}`,
      interval_sec: 300,
    });
    if (status === 402) break;
    assert.equal(status, 200);
  }
  dialog = await openAdd(page);
  await dialog.getByLabel("URL", { exact: true }).fill("https://one-too-many.example.com");
  await dialog.getByRole("button", { name: "Add monitor" }).click();
  const alert = dialog.getByRole("alert");
  await alert.waitFor();
  assert.ok(await alert.getByRole("button", { name: "Upgrade on the website" }).isVisible());
  assert.equal(await dialog.getByRole("button", { name: "Add monitor" }).isDisabled(), false, "the user can try again");
  await screenshots(page, "editor-plan-limit");

  stack.skipOpenUrls();
  await alert.getByRole("button", { name: "Upgrade on the website" }).click();
  // The website's "/app" pages open in the signed-in workspace.
  assert.equal(await stack.nextOpenUrl(), `${stack.simUrl}/w/${encodeURIComponent(workspaceId)}/settings/billing`);
});

test("the API fields reach the service, and the LLM fields link the key page", opts, async (t) => {
  const { stack, page } = await signedIn(t);
  let dialog = await openAdd(page);
  await chooseType(dialog, "API");
  await dialog.getByLabel("URL", { exact: true }).fill("https://api.shop.example.com/v1/health");
  await dialog.getByLabel(/^Name/).fill("Orders health");
  await dialog.getByLabel("Method").selectOption("POST");
  await dialog.getByRole("button", { name: "Add assertion" }).click();
  await dialog.getByLabel("Assertion 1 JSON path").fill("status");
  await dialog.getByLabel("Assertion 1 comparison").selectOption("not_equals");
  await dialog.getByLabel("Assertion 1 value").fill("down");
  await dialog.getByRole("button", { name: "Add step" }).click();
  // The monitor's own request is step 1; the added one is step 2.
  await dialog.getByLabel("Step 2 URL").fill("https://api.shop.example.com/v1/orders?limit=1");
  await screenshots(page, "editor-api");
  await dialog.getByRole("button", { name: "Add monitor" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  const saved = await waitUntil(() => simMonitor(stack, "Orders health"), {
    message: "the API monitor at the service",
  });
  assert.equal(saved.type, "api");
  assert.equal(saved.url, "https://api.shop.example.com/v1/health");
  assert.equal(saved.config.method, "POST");
  assert.deepEqual(saved.config.assertions, [{ path: "status", op: "not_equals", value: "down" }]);
  assert.deepEqual(
    saved.config.steps.map((s) => [s.method, s.url]),
    [["GET", "https://api.shop.example.com/v1/orders?limit=1"]],
  );

  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Monitors" }).click();
  dialog = await openAdd(page);
  await chooseType(dialog, "LLM API");
  await dialog.getByText(/^About [\d,.\s]+ requests a month on your key/).waitFor();
  await screenshots(page, "editor-llm");

  // The key page opens in the browser through the agent.
  stack.skipOpenUrls();
  await dialog.getByRole("button", { name: "create one" }).click();
  assert.equal(await stack.nextOpenUrl(), "https://platform.openai.com/api-keys");
});

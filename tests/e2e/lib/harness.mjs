// Shared harness of the browser tests: runs tarnwick-sim and tarnwick-devserver on
// free loopback ports with a fresh data directory, drives Debian's chromium through
// playwright-core, signs in through the simulator's consent page, and keeps
// screenshots in tests/e2e/artifacts/.
//
//   import { test, after } from 'node:test'
//   import { skipReason, startStack, launchBrowser, signIn, screenshots } from './lib/harness.mjs'
//
//   test('something', { skip: skipReason() }, async (t) => {
//     const stack = await startStack()            // options: { simArgs: ['--monitors', '5'], env: {} }
//     t.after(() => stack.stop())
//     const browser = await launchBrowser()
//     t.after(() => browser.close())
//     const page = await stack.openPage(browser)  // options: { query: '?view=tray', viewport, colorScheme }
//     await signIn(page, stack)                   // options: { workspace: 'label', access: 'Read only' }
//     await screenshots(page, 'monitors')         // artifacts/monitors-light.png, -dark.png
//     await stack.sim('POST', '/sim/tokens/expire')
//   })
//
// API
// - skipReason(): a text when the simulator, the devserver or chromium is missing
//   (pass it as the test's `skip` option), else false. Under CTest
//   (TARNWICK_E2E_REQUIRED=1) or with CI=true it throws instead, failing the file.
// - startStack({ simArgs, env, static }) starts both servers and resolves to a stack:
//     url        the devserver's origin, e.g. "http://127.0.0.1:41234" (the dashboard is url + "/")
//     simUrl     the simulator's origin (the agent's site)
//     configHome, dataHome   the temporary XDG folders the devserver runs with
//     stderr     the devserver's standard error lines so far (array, grows)
//     openPage(browser, { query, viewport, colorScheme }) a new page on the dashboard,
//                failing the test if the page requests anything from another origin
//     nextOpenUrl({ timeoutMs }) the URL of the next "open: URL" line the devserver logs
//                (lines already read are not returned again); skipOpenUrls() passes over
//                all lines logged so far
//     sim(method, path, body) a JSON request to the simulator (e.g. its /sim/ controls)
//     api(method, path, body) a JSON request to the devserver's local API
//     stop()     ends both servers and removes the temporary folders
//   `static` (or TARNWICK_STATIC) serves the dashboard from a folder instead of the embedded one.
// - launchBrowser(): a headless chromium (close it when done).
// - signIn(page, stack, { workspace, access }) clicks "Sign in with your browser", completes
//   the consent page in a second page, and waits for the dashboard's "Main" navigation.
//   Resolves to the chosen workspace's name as the consent page showed it.
// - screenshots(page, name) saves artifacts/<name>-light.png and <name>-dark.png.
// - waitUntil(fn, { timeoutMs, intervalMs, message }) polls fn until it returns a truthy value.
// Binaries come from TARNWICK_SIM / TARNWICK_DEVSERVER, else <repo>/build/tools/...

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..", "..");
export const artifactsDir = path.resolve(here, "..", "artifacts");

export const simPath = process.env.TARNWICK_SIM || path.join(repoRoot, "build/tools/sim/tarnwick-sim");
export const devserverPath =
  process.env.TARNWICK_DEVSERVER || path.join(repoRoot, "build/tools/devserver/tarnwick-devserver");
export const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function executable(p) {
  try {
    fs.accessSync(p, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// Under CTest (which sets TARNWICK_E2E_REQUIRED) and in CI a missing prerequisite
// fails the run: a suite that skipped everything would pass with nothing checked.
export const prerequisitesRequired = Boolean(process.env.TARNWICK_E2E_REQUIRED) || process.env.CI === "true";

export function skipReason() {
  const missing = [];
  if (!executable(simPath)) missing.push(`tarnwick-sim (${simPath})`);
  if (!executable(devserverPath)) missing.push(`tarnwick-devserver (${devserverPath})`);
  if (!executable(chromiumPath)) missing.push(`chromium (${chromiumPath})`);
  if (!missing.length) return false;
  if (prerequisitesRequired) throw new Error(`the browser tests cannot run: missing ${missing.join(", ")}`);
  return `missing ${missing.join(", ")}`;
}

export async function waitUntil(fn, { timeoutMs = 15000, intervalMs = 100, message = "condition" } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${message}${last ? `: ${last.message}` : ""}`);
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

// Servers still running when the test process ends (a failed or cancelled test that
// never reached its stop()) are killed with it rather than left behind.
const running = new Set();
process.on("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

// Starts a server and resolves with its origin once it prints "<name> listening on URL".
function startServer(name, file, args, env) {
  const child = spawn(file, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  running.add(child);
  child.on("exit", () => running.delete(child));
  const stderr = [];
  const log = [];
  let pending = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    pending += chunk;
    const lines = pending.split("\n");
    pending = lines.pop();
    for (const line of lines) {
      stderr.push(line);
      if (process.env.E2E_VERBOSE) process.stderr.write(`[${name}] ${line}\n`);
    }
  });
  const ready = new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${name} did not report that it listens within 15 s; stderr:\n${stderr.join("\n")}`));
    }, 15000);
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      out += chunk;
      log.push(chunk);
      // The devserver's address carries its per-run key: "/?key=SECRET".
      const m = out.match(
        new RegExp(`${name} listening on (http://127\\.0\\.0\\.1:\\d+)(?:/\\?key=([0-9a-f]+))?\\r?\\n`),
      );
      if (m) {
        clearTimeout(timer);
        server.key = m[2] || "";
        resolve(m[1]);
      }
    });
    child.on("error", (err) => {
      clearTimeout(timer);
      reject(err);
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited (${code ?? signal}) before listening; stderr:\n${stderr.join("\n")}`));
    });
  });
  const server = { child, stderr, ready, key: "" };
  return server;
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await exited;
  clearTimeout(timer);
}

async function jsonRequest(base, method, p, body, headers = {}) {
  const init = { method, headers: { ...headers } };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const res = await fetch(base + p, init);
  const text = await res.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = text;
  }
  return { status: res.status, data };
}

export async function startStack({ simArgs = [], env = {}, static: staticDir = process.env.TARNWICK_STATIC } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-e2e-"));
  const configHome = path.join(tmp, "config");
  const dataHome = path.join(tmp, "data");
  fs.mkdirSync(configHome);
  fs.mkdirSync(dataHome);

  const children = [];
  const stop = async () => {
    await Promise.all(children.map(stopChild));
    fs.rmSync(tmp, { recursive: true, force: true });
  };

  try {
    const sim = startServer("tarnwick-sim", simPath, ["--listen", "127.0.0.1:0", ...simArgs], {
      ...process.env,
      ...env,
    });
    children.push(sim.child);
    const simUrl = await sim.ready;

    const devArgs = ["--listen", "127.0.0.1:0"];
    if (staticDir) devArgs.push("--static", path.resolve(staticDir));
    const dev = startServer("tarnwick-devserver", devserverPath, devArgs, {
      ...process.env,
      TARNWICK_URL: simUrl,
      XDG_CONFIG_HOME: configHome,
      XDG_DATA_HOME: dataHome,
      ...env,
    });
    children.push(dev.child);
    const url = await dev.ready;

    let openRead = 0;
    const stack = {
      url,
      simUrl,
      configHome,
      dataHome,
      stderr: dev.stderr,
      simStderr: sim.stderr,
      stop,
      sim: (method, p, body) => jsonRequest(simUrl, method, p, body),
      api: (method, p, body) => jsonRequest(url, method, p, body, { Cookie: `tarnwick_dev=${dev.key}` }),
      skipOpenUrls() {
        openRead = dev.stderr.length;
      },
      async nextOpenUrl({ timeoutMs = 15000 } = {}) {
        return waitUntil(
          () => {
            for (; openRead < dev.stderr.length; openRead++) {
              const m = dev.stderr[openRead].match(/\bopen: (\S+)/);
              if (m) {
                openRead++;
                return m[1];
              }
            }
            return null;
          },
          { timeoutMs, message: 'an "open: URL" line from the devserver' },
        );
      },
      async openPage(browser, { query = "", viewport = { width: 1100, height: 720 }, colorScheme = "light" } = {}) {
        const context = await browser.newContext({ viewport, colorScheme, reducedMotion: "reduce" });
        // What loading the devserver's printed address would have set.
        await context.addCookies([{ name: "tarnwick_dev", value: dev.key, url, httpOnly: true, sameSite: "Strict" }]);
        const page = await context.newPage();
        page.foreignRequests = [];
        page.on("request", (req) => {
          const u = req.url();
          if (!u.startsWith(url + "/") && !u.startsWith("data:") && !u.startsWith("blob:"))
            page.foreignRequests.push(u);
        });
        await page.goto(url + "/" + query);
        return page;
      },
    };
    return stack;
  } catch (err) {
    await stop();
    throw err;
  }
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath, args: CHROMIUM_ARGS, headless: true });
}

export async function signIn(page, stack, { workspace, access = "Read & write", timeoutMs = 30000 } = {}) {
  stack.skipOpenUrls();
  await page.getByRole("button", { name: "Sign in with your browser" }).click();
  const authorizeUrl = await stack.nextOpenUrl({ timeoutMs });

  // Play the user's browser in a page of its own.
  const consent = await page.context().newPage();
  await consent.goto(authorizeUrl);
  const select = consent.getByLabel("Workspace");
  if (workspace) await select.selectOption({ label: workspace });
  const chosen = (await select.locator("option:checked").textContent()).trim();
  await consent.getByLabel(access).check();
  // The consent ends on the agent's loopback "/callback" page; closing the page
  // before that would cut the redirect short.
  await Promise.all([
    consent.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/callback\b/, { timeout: timeoutMs, waitUntil: "load" }),
    consent.getByRole("button", { name: "Allow" }).click(),
  ]);
  await consent.close();

  await page.getByRole("navigation", { name: "Main" }).waitFor({ timeout: timeoutMs });
  return chosen;
}

export async function screenshots(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const files = [];
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    // Let fonts, the colour transitions that the switch started, and one paint settle.
    await page.evaluate(async () => {
      await document.fonts.ready;
      await new Promise((r) => requestAnimationFrame(() => r()));
      const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition);
      await Promise.race([
        Promise.allSettled(transitions.map((a) => a.finished)),
        new Promise((r) => setTimeout(r, 2000)),
      ]);
      await new Promise((r) => requestAnimationFrame(() => r()));
    });
    const file = path.join(artifactsDir, `${name}-${colorScheme}.png`);
    await page.screenshot({ path: file });
    files.push(file);
  }
  await page.emulateMedia({ colorScheme: "light" });
  return files;
}

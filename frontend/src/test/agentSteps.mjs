// The agent's side of the state's differential test, kept in plain JavaScript
// because it needs Node's own modules (the dashboard's type check knows only
// the browser's): runs the state_steps program of the C++ build (see
// tests/frontend) and exchanges one JSON line per step with it.
import { spawn } from "node:child_process";
import fs from "node:fs";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const named = process.env.TARNWICK_STATE_STEPS;
const path = named || fileURLToPath(new URL("../../../build/tests/frontend/state_steps", import.meta.url));
if (named && !fs.existsSync(named)) throw new Error(`TARNWICK_STATE_STEPS names no file: ${named}`);

/** The program's path, or null when there is no build to run. */
export const stateSteps = fs.existsSync(path) ? path : null;

/** A fresh agent (a signed-in session of its own) for one sequence of steps. */
export function startAgent() {
  const child = spawn(stateSteps, [], { stdio: ["pipe", "pipe", "pipe"] });
  child.stderr.resume();
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.(line));
  return {
    step: (s) =>
      new Promise((resolve, reject) => {
        waiting.push((line) => {
          const out = JSON.parse(line);
          if (out.error) reject(new Error(out.error));
          else resolve(out);
        });
        child.stdin.write(JSON.stringify(s) + "\n");
      }),
    close: () => child.stdin.end(),
  };
}

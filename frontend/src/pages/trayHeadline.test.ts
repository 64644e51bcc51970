import { describe, expect, it } from "vitest";
import { trayHeadline } from "./trayHeadline";

// Monitors as the state carries them: "down" is the agent's verdict, which the page only reads.
const up = { status: "up", down: false };
const down = { status: "down", down: true };
const pausedDown = { status: "down", paused: true, down: false };

describe("tray headline", () => {
  it.each([
    [false, [down], "You're signed out"],
    [true, undefined, "Loading…"],
    [true, null, "Loading…"],
    [true, [], "No monitors yet"],
    [true, [up, down], "1 monitor is down"],
    [true, [down, up, down], "2 monitors are down"],
    [true, [up, pausedDown], "All monitors are up"],
    [true, [up, { status: "pending" }], "All monitors are up"],
    // The verdict wins over the page's own reading of the record.
    [true, [up, { status: "down" }], "All monitors are up"],
    [true, [up, { status: "pending", down: true }], "1 monitor is down"],
  ])("signed in %s, %j → %s", (signedIn, monitors, want) => {
    expect(trayHeadline(signedIn as boolean, monitors)).toBe(want);
  });
});

import { describe, expect, it } from "vitest";
import { trayHeadline } from "./trayHeadline";

const up = { status: "up" };
const down = { status: "down" };
const pausedDown = { status: "down", paused: true };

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
  ])("signed in %s, %j → %s", (signedIn, monitors, want) => {
    expect(trayHeadline(signedIn as boolean, monitors)).toBe(want);
  });
});

import type { State } from "./types";

/** The dashboard's texts that name the system the agent runs on, or its ways. */
export interface PlatformWords {
  /** The About line before the version: "Tarnwick for Windows". */
  product: string;
  notifyLabel: string;
  startLabel: string;
  startDescription: string;
  /** Where to look when notifications don't show up. */
  notifyHelp: string;
  /** The test alert went out: where it shows. */
  testSent: string;
}

const WINDOWS: PlatformWords = {
  product: "Tarnwick for Windows",
  notifyLabel: "Windows notifications",
  startLabel: "Start with Windows",
  startDescription:
    "Keeps Tarnwick running in the tray from the moment you sign in to Windows. Recommended: alerts only reach this PC while it's running.",
  notifyHelp:
    "If notifications don't show up, check Windows Settings › System › Notifications, and that Do not disturb is off.",
  testSent: "Sent. It should appear in the corner of your screen.",
};

// Linux desktops say "log in", and each has notification settings of its own
// (GNOME's, Plasma's, a notification daemon's), so the help names none.
const LINUX: PlatformWords = {
  product: "Tarnwick for Linux",
  notifyLabel: "Desktop notifications",
  startLabel: "Start at login",
  startDescription:
    "Starts Tarnwick in the tray when you log in. Recommended: alerts only reach this PC while it's running.",
  notifyHelp:
    "If notifications don't show up, check your desktop's notification settings, and that Do not disturb is off.",
  testSent: "Sent. It should appear where your desktop shows notifications.",
};

/** The texts for the agent's system; an agent that does not name one gets the Windows texts. */
export function platformWords(platform: State["platform"]): PlatformWords {
  return platform === "linux" ? LINUX : WINDOWS;
}

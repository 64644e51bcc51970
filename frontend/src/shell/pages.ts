// The page record of the dashboard and the moves between pages.

export type Page =
  | { page: "monitors" }
  | { page: "monitor"; id: string }
  | { page: "incidents" }
  | { page: "incident"; id: number; from: "incidents" }
  | { page: "incident"; id: number; from: "monitor"; monitorId: string }
  | { page: "settings" };

export type Section = "monitors" | "incidents" | "settings";

export const START_PAGE: Page = { page: "monitors" };

/** The navigation item that is current for a page. */
export function sectionOf(p: Page): Section {
  switch (p.page) {
    case "monitors":
    case "monitor":
      return "monitors";
    case "incidents":
    case "incident":
      return "incidents";
    case "settings":
      return "settings";
  }
}

/** Where "back" leads from an incident page. */
export function backFromIncident(p: Extract<Page, { page: "incident" }>): Page {
  if (p.from === "monitor" && p.monitorId) return { page: "monitor", id: p.monitorId };
  return { page: "incidents" };
}

export interface NavRequest {
  seq: number;
  page?: string | null;
  id?: string | null;
}

/**
 * Decides what a navigation request from the agent does, given the last
 * sequence number handled. Returns null when it does nothing (an old or
 * repeated request, or one without an id, which keeps its number unused,
 * except the overview, which needs none); otherwise the number now handled
 * and the page to show, if any.
 */
export function handleNav(
  nav: NavRequest | null | undefined,
  lastSeq: number,
): { seq: number; page: Page | null } | null {
  if (!nav || !(nav.seq > lastSeq)) return null;
  // A summary of many monitors going down opens the overview.
  if (nav.page === "monitors") return { seq: nav.seq, page: { page: "monitors" } };
  if (!nav.id) return null;
  if (nav.page === "monitor") return { seq: nav.seq, page: { page: "monitor", id: nav.id } };
  if (nav.page === "incident") {
    const id = Number(nav.id);
    return { seq: nav.seq, page: Number.isFinite(id) ? { page: "incident", id, from: "incidents" } : null };
  }
  return { seq: nav.seq, page: null };
}

import { apiGetIfChanged, apiRequest } from "./api";
import type { Settings, State } from "./types";

/** The agent's own routes. Calls that answer 204 resolve to nothing. */
export const localApi = {
  state: () => apiRequest<State>("GET", "/api/state"),
  /**
   * The state unless it is still the one tagged `tag` (then null): a change
   * answer from that state when the agent still knows it, else the whole
   * state. `parse` reads its text.
   */
  stateSince: (tag: string | null, parse?: (text: string) => unknown) =>
    apiGetIfChanged<unknown>(tag ? `/api/state?since=${encodeURIComponent(tag)}` : "/api/state", tag, parse),
  login: (signup: boolean) => apiRequest("POST", "/api/login", { signup }).then(() => undefined),
  cancelLogin: () => apiRequest("POST", "/api/login/cancel").then(() => undefined),
  logout: () => apiRequest("POST", "/api/logout").then(() => undefined),
  refresh: () => apiRequest("POST", "/api/refresh").then(() => undefined),
  /** Opens a page of the service's website (a path such as "/app/alerts") in the browser. */
  open: (path: string) => apiRequest("POST", "/api/open", { path }).then(() => undefined),
  /** Opens an https address in the browser, if the agent allows its host. */
  openExternal: (url: string) => apiRequest("POST", "/api/open-external", { url }).then(() => undefined),
  saveSettings: (settings: Settings) =>
    apiRequest("PUT", "/api/settings", {
      start_with_windows: settings.start_with_windows,
      notify: settings.notify,
    }).then(() => undefined),
  /** Hides the tray window and shows the main window. */
  show: () => apiRequest("POST", "/api/show").then(() => undefined),
  /** Holds back a monitor's notifications until a time or until it is back up. */
  snooze: (id: string, until: { until: string } | { until_up: true }) =>
    apiRequest("PUT", `/api/snoozes/${encodeURIComponent(id)}`, until).then(() => undefined),
  unsnooze: (id: string) => apiRequest("DELETE", `/api/snoozes/${encodeURIComponent(id)}`).then(() => undefined),
  testNotification: () => apiRequest("POST", "/api/test-notification").then(() => undefined),
  /** Asks the user whether to quit. */
  quit: () => apiRequest("POST", "/api/quit").then(() => undefined),
};

import type { State } from '../lib/types'

/** A signed-in state with a workspace, for tests. */
export function signedInState(over: Partial<State> = {}): State {
  return {
    account: { signed_in: true, can_write: true, workspace_id: 'ws_1' },
    login: { status: '' },
    data: {
      workspace: {
        workspace: { name: 'Acme Operations' },
        plan: {
          max_monitors: 20,
          min_interval_sec: 60,
          heartbeat_monitors: true,
          choose_region: true,
          slow_alerts: true,
          multi_step_checks: true,
        },
      },
      monitors: [],
      incidents: [
        { id: 1, monitor_name: 'API', reason: 'timeout', started_at: '2026-01-01T10:00:00Z' },
        { id: 2, monitor_name: 'Web', reason: 'HTTP 500', started_at: '2026-01-01T09:00:00Z', resolved_at: '2026-01-01T09:05:00Z' },
        { id: 3, monitor_name: 'DB', reason: 'refused', started_at: '2026-01-01T08:00:00Z', resolved_at: null },
      ],
    },
    settings: { start_with_windows: true, notify: true },
    nav: { seq: 0 },
    site: 'https://tarnwick.example',
    version: '0.4.0',
    ...over,
  }
}

export function signedOutState(login: State['login'] = { status: '' }, site = 'http://127.0.0.1:8443'): State {
  return {
    account: { signed_in: false, can_write: false },
    login,
    data: {},
    settings: { start_with_windows: true, notify: true },
    nav: { seq: 0 },
    site,
    version: '0.4.0',
  }
}

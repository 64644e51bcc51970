// Minimal local shapes used by the screens until the shared types land.
export interface ScreenState {
  account: { signed_in: boolean; can_write: boolean; workspace_id?: string | null };
  data?: {
    monitors?: unknown[] | null;
    incidents?: unknown[] | null;
    fetched_at?: string | null;
    error?: string | null;
  } | null;
  settings: { notify: boolean; start_with_windows: boolean };
  site: string;
  version: string;
}

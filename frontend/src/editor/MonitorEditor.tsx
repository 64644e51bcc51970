// Placeholder so the dashboard can import the editor while it is being built.
export interface EditorPlan {
  name?: string;
  min_interval_sec: number;
  heartbeat_monitors: boolean;
  choose_region: boolean;
  slow_alerts: boolean;
  multi_step_checks: boolean;
}

export interface EditorMonitor {
  id: string;
  type: string;
  name?: string;
  url?: string;
  interval_sec?: number;
  config?: Record<string, unknown> | null;
  [key: string]: unknown;
}

export interface MonitorEditorProps {
  workspaceId: string;
  plan: EditorPlan;
  monitor?: EditorMonitor | null;
  onClose: () => void;
  onSaved: (answer: unknown) => void;
}

export function MonitorEditor(_props: MonitorEditorProps) {
  return null;
}

export interface StepAnswer {
  since: string;
  status: number;
  etag: string;
  body: string;
}
export interface StepOut {
  /** The tag of the state after the step, and its whole text. */
  tag: string;
  whole: string;
  /** GET /api/state?since=<tag> for each tag the step named. */
  answers: StepAnswer[];
}
export interface Step {
  monitors?: string;
  incidents?: string;
  workspace?: string;
  settings?: { notify: boolean; start_with_windows: boolean };
  snooze?: string;
  unsnooze?: string;
  since?: string[];
}
export const stateSteps: string | null;
export function startAgent(): { step(s: Step): Promise<StepOut>; close(): void };

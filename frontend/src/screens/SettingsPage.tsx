import type { ScreenState } from "./types";

export interface SettingsPageProps {
  state: ScreenState;
  reload: () => void;
}

export function SettingsPage(_props: SettingsPageProps) {
  return <div>Settings</div>;
}

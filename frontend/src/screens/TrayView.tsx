import type { ScreenState } from "./types";

export interface TrayViewProps {
  state: ScreenState;
  reload: () => void;
}

export function TrayView(_props: TrayViewProps) {
  return <div>Tray</div>;
}

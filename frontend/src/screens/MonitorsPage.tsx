import type { ScreenState } from "./types";

export interface MonitorsPageProps {
  state: ScreenState;
  reload: () => void;
  onAdd?: () => void;
  onOpen: (id: string) => void;
}

export function MonitorsPage(_props: MonitorsPageProps) {
  return <div>Monitors</div>;
}

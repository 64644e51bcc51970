export interface MonitorPageProps {
  id: string;
  canWrite: boolean;
  onBack: () => void;
  onEdit: (monitor: unknown) => void;
  onOpenIncident: (id: number) => void;
}

export function MonitorPage(_props: MonitorPageProps) {
  return <div>Monitor</div>;
}

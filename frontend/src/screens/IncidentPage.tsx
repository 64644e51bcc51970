export interface IncidentPageProps {
  id: number;
  canWrite: boolean;
  onBack: () => void;
  onOpenMonitor: (id: string) => void;
}

export function IncidentPage(_props: IncidentPageProps) {
  return <div>Incident</div>;
}

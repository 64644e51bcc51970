export interface IncidentsPageProps {
  incidents: unknown[];
  onOpen: (id: number) => void;
}

export function IncidentsPage(_props: IncidentsPageProps) {
  return <div>Incidents</div>;
}

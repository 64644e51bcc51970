// Watching an outside provider's status page: the provider, its parts and what alerts.
import { useId, useState } from "react";
import { Search } from "lucide-react";
import { CheckboxRow, Field, Input, Select } from "../ui";
import { cn, type CatalogService, type ServiceCatalog, type ServiceStatus } from "../lib";
import { GroupField, Muted } from "./PlanBits";

export type PickKind = "none" | "regions" | "components";

/** How a provider is watched: as a whole, by regions the user must choose, or by optional components. */
export function pickKind(provider: Pick<CatalogService, "pick"> | null | undefined): PickKind {
  const pick = provider?.pick;
  if (pick === undefined || pick === null || pick === "" || pick === false) return "none";
  return pick === "regions" ? "regions" : "components";
}

/** Providers whose name or site contains the search text, in catalog order. */
export function filterServices(services: CatalogService[], search: string): CatalogService[] {
  const q = search.trim().toLowerCase();
  if (q === "") return services;
  return services.filter(
    (s) =>
      String(s.name ?? "")
        .toLowerCase()
        .includes(q) ||
      String(s.site ?? "")
        .toLowerCase()
        .includes(q),
  );
}

export interface ServicePickerProps {
  catalog: ServiceCatalog | null;
  catalogError: string | null;
  editing: boolean;
  service: string;
  onChoose: (id: string) => void;
}

export function ServicePicker({ catalog, catalogError, editing, service, onChoose }: ServicePickerProps) {
  const id = useId();
  const [search, setSearch] = useState("");
  if (catalogError != null) return <p className="text-sm text-destructive">{catalogError}</p>;
  if (catalog == null) return <Muted className="text-sm">Loading services…</Muted>;
  const services = Array.isArray(catalog.services) ? catalog.services : [];
  const categories = Array.isArray(catalog.categories) ? catalog.categories : [];

  if (editing) {
    const provider = services.find((s) => s.id === service);
    return (
      <GroupField label="Service">
        <p className="text-sm">{provider?.name ?? service}</p>
      </GroupField>
    );
  }

  const shown = filterServices(services, search);
  const categoryLabel = (cat: string) => categories.find((c) => c.id === cat)?.label ?? cat;
  return (
    <Field id={`${id}-search`} label="Service">
      <div className="relative">
        <Search
          aria-hidden="true"
          className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground"
        />
        <Input
          id={`${id}-search`}
          type="search"
          className="pl-8"
          placeholder="Search AWS, Stripe, Supabase…"
          autoComplete="off"
          data-autofocus=""
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div role="radiogroup" aria-label="Service" className="max-h-52 overflow-y-auto rounded-lg border p-1">
        {shown.length === 0 && <p className="px-2 py-1.5 text-sm text-muted-foreground">No service matches.</p>}
        {shown.map((s) => {
          const chosen = s.id === service;
          return (
            <label
              key={s.id}
              className={cn(
                "flex cursor-pointer items-center gap-3 rounded-md px-2 py-1.5 text-sm hover:bg-muted has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring",
                chosen && "bg-info/10 font-medium hover:bg-info/15",
              )}
            >
              <input
                type="radio"
                name={`${id}-service`}
                className="sr-only"
                checked={chosen}
                onChange={() => onChoose(s.id)}
              />
              <span className="min-w-0 flex-1 truncate">{s.name}</span>
              <span className="shrink-0 text-xs font-normal text-muted-foreground">{categoryLabel(s.category)}</span>
            </label>
          );
        })}
      </div>
    </Field>
  );
}

export interface ComponentPickerProps {
  kind: Exclude<PickKind, "none">;
  status: ServiceStatus | null;
  error: string | null;
  ticked: string[];
  onChange: (ticked: string[]) => void;
}

export function ComponentPicker({ kind, status, error, ticked, onChange }: ComponentPickerProps) {
  const components = Array.isArray(status?.status?.components) ? status.status.components : [];
  return (
    <GroupField
      label={
        kind === "regions" ? (
          "Regions"
        ) : (
          <>
            Components <span className="font-normal text-muted-foreground">(none watches the whole service)</span>
          </>
        )
      }
      hint={kind === "regions" ? "Choose the regions you use; you're alerted only for those." : undefined}
    >
      {error != null ? (
        <p className="text-sm text-destructive">{error}</p>
      ) : status == null ? (
        <Muted className="text-sm">Loading…</Muted>
      ) : (
        components.length > 0 && (
          <div className="grid max-h-52 gap-x-4 gap-y-2 overflow-y-auto rounded-lg border p-3 @md:grid-cols-2">
            {components.map((c) => (
              <CheckboxRow
                key={c.id}
                label={c.group ? `${c.group} · ${c.name}` : c.name}
                checked={ticked.includes(c.id)}
                onChange={(on) =>
                  onChange(on ? (ticked.includes(c.id) ? ticked : [...ticked, c.id]) : ticked.filter((t) => t !== c.id))
                }
              />
            ))}
          </div>
        )
      )}
    </GroupField>
  );
}

export function AlertOnField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const id = useId();
  return (
    <Field id={id} label="Alert on" hint="Maintenance the provider announces never alerts.">
      <Select id={id} value={value === "degraded" ? "degraded" : ""} onChange={(e) => onChange(e.target.value)}>
        <option value="">Outages (partial or major)</option>
        <option value="degraded">Outages and degraded performance</option>
      </Select>
    </Field>
  );
}

import { useId, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import {
  CHART_H,
  CHART_W,
  M_LEFT,
  M_TOP,
  PLOT_H,
  chartScale,
  failureBands,
  hasAverages,
  hoveredBucket,
  seriesPath,
} from "./chartGeometry";
import { formatWhen, useServiceLoader, type Series, type MonitorStats as Stats } from "../lib";
import { latencyText } from "./latency";
import { Placeholder, Section, stepIndex } from "../ui";

export const RANGES = [
  { value: "24h", label: "24h" },
  { value: "7d", label: "7 days" },
  { value: "30d", label: "30 days" },
] as const;

function edgeLabel(ts: string, range: string): string {
  if (range === "24h") return formatWhen(ts);
  return new Date(ts).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

// Horizontal position in the stretched drawing, as a share of its width.
const pctX = (x: number) => `${(x / CHART_W) * 100}%`;
const pctY = (y: number) => `${(y / CHART_H) * 100}%`;

export function Chart({ series, threshold }: { series: Series; threshold: number | null }) {
  const buckets = useMemo(() => series.buckets ?? [], [series.buckets]);
  const [hover, setHover] = useState<number | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const tipId = useId();
  const scale = useMemo(() => chartScale(buckets, threshold), [buckets, threshold]);
  const avgPath = useMemo(() => seriesPath(buckets, (b) => b.avg_ms, scale), [buckets, scale]);
  const p95Path = useMemo(() => seriesPath(buckets, (b) => b.p95_ms, scale), [buckets, scale]);
  const bands = useMemo(() => failureBands(buckets, scale), [buckets, scale]);

  if (!hasAverages(buckets)) {
    return (
      <div className="flex h-60 items-center justify-center rounded-lg border border-dashed border-border text-sm text-muted-foreground">
        No successful checks in this range yet.
      </div>
    );
  }

  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const r = box.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return;
    setHover(hoveredBucket(((e.clientX - r.left) / r.width) * CHART_W, scale));
  };

  // The keyboard reads the chart as the pointer does: focus shows the newest
  // bucket, the arrow keys step through them, Home and End jump, Escape hides.
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const last = buckets.length - 1;
    const at = hover ?? last;
    const next = stepIndex(e.key, at, 0, last, { clearOnEscape: true });
    if (next === undefined) return;
    e.preventDefault();
    setHover(next);
  };

  const hovered = hover !== null ? buckets[hover] : undefined;
  const plotBottom = M_TOP + PLOT_H;

  return (
    <div
      ref={box}
      role="img"
      aria-label={`Response time over ${series.range}`}
      aria-describedby={hovered ? tipId : undefined}
      tabIndex={0}
      className="relative h-60 w-full rounded-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
      onPointerMove={onMove}
      onPointerLeave={() => setHover(null)}
      onFocus={() => setHover((h) => h ?? buckets.length - 1)}
      onBlur={() => setHover(null)}
      onKeyDown={onKey}
    >
      <svg
        viewBox={`0 0 ${CHART_W} ${CHART_H}`}
        preserveAspectRatio="none"
        className="absolute inset-0 h-full w-full overflow-visible"
        aria-hidden
      >
        {bands.map((b) => (
          <rect
            key={b.i}
            x={b.x}
            y={M_TOP}
            width={b.width}
            height={PLOT_H}
            fill="var(--status-down)"
            fillOpacity={0.15}
          />
        ))}
        {scale.grid.map((v, i) => (
          <line
            key={i}
            x1={M_LEFT}
            x2={CHART_W - 8}
            y1={scale.y(v)}
            y2={scale.y(v)}
            stroke="var(--border)"
            strokeDasharray={v === 0 && i === 0 ? undefined : "3 3"}
            vectorEffect="non-scaling-stroke"
          />
        ))}
        {threshold !== null && (
          <line
            x1={M_LEFT}
            x2={CHART_W - 8}
            y1={scale.y(threshold)}
            y2={scale.y(threshold)}
            stroke="var(--status-warn)"
            strokeWidth={1.5}
            strokeDasharray="6 4"
            vectorEffect="non-scaling-stroke"
          />
        )}
        <path
          d={p95Path}
          fill="none"
          stroke="var(--series-2)"
          strokeWidth={1.5}
          vectorEffect="non-scaling-stroke"
          strokeLinejoin="round"
        />
        <path
          d={avgPath}
          fill="none"
          stroke="var(--chart-1)"
          strokeWidth={2}
          vectorEffect="non-scaling-stroke"
          strokeLinejoin="round"
        />
        {hover !== null && (
          <line
            x1={scale.x(hover)}
            x2={scale.x(hover)}
            y1={M_TOP}
            y2={plotBottom}
            stroke="var(--muted-foreground)"
            strokeWidth={1}
            vectorEffect="non-scaling-stroke"
          />
        )}
      </svg>
      {/* Text is laid over the stretched drawing so that it keeps its shape. */}
      {scale.grid.map((v, i) => (
        <span
          key={i}
          className="pointer-events-none absolute -translate-x-full -translate-y-full text-[11px] leading-none whitespace-nowrap text-muted-foreground tabular-nums"
          style={{ left: pctX(42), top: pctY(scale.y(v) + 4) }}
        >
          {latencyText(v)}
        </span>
      ))}
      <span
        className="pointer-events-none absolute -translate-y-full text-[11px] leading-none whitespace-nowrap text-muted-foreground"
        style={{ left: pctX(M_LEFT), top: pctY(236) }}
      >
        {edgeLabel(series.from, series.range)}
      </span>
      <span
        className="pointer-events-none absolute -translate-x-full -translate-y-full text-[11px] leading-none whitespace-nowrap text-muted-foreground"
        style={{ left: pctX(792), top: pctY(236) }}
      >
        {edgeLabel(series.to, series.range)}
      </span>
      {hovered && (
        <div
          id={tipId}
          role="tooltip"
          className="pointer-events-none absolute top-2 right-2 rounded-lg border border-border bg-popover px-3 py-2 text-xs shadow-sm"
        >
          <div className="font-medium">{formatWhen(hovered.t)}</div>
          <div className="text-muted-foreground">
            Average {latencyText(hovered.avg_ms)} · p95 {latencyText(hovered.p95_ms)}
          </div>
          <div className={hovered.failures > 0 ? "text-status-down-foreground" : "text-muted-foreground"}>
            {hovered.checks} checks{hovered.failures > 0 ? `, ${hovered.failures} failed` : ""}
          </div>
        </div>
      )}
    </div>
  );
}

function Legend() {
  return (
    <div className="flex flex-wrap items-center gap-3 text-xs text-muted-foreground">
      <span className="flex items-center gap-1.5">
        <span className="h-0.5 w-4 bg-chart-1" aria-hidden />
        Average
      </span>
      <span className="flex items-center gap-1.5">
        <span className="h-0.5 w-4 bg-series-2" aria-hidden />
        p95
      </span>
      <span className="flex items-center gap-1.5">
        <span className="size-3 rounded-[2px] border border-status-down bg-status-down/15" aria-hidden />
        Had a failed check
      </span>
    </div>
  );
}

export function ResponseTimeChart({
  id,
  stats,
  threshold,
}: {
  id: string;
  stats: Stats | null | undefined;
  threshold: number | null;
}) {
  const [range, setRange] = useState<string>("24h");
  const tabsId = useId();
  const tabs = useRef<HTMLDivElement>(null);
  // Tabs with a roving tabindex: one stop in the tab order, the arrow keys (and Home, End) choose the range.
  const onTabKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const i = RANGES.findIndex((r) => r.value === range);
    const next = stepIndex(e.key, i, 0, RANGES.length - 1, { wrap: true });
    if (next == null) return;
    e.preventDefault();
    setRange(RANGES[next].value);
    tabs.current?.querySelectorAll<HTMLElement>("[role=tab]")[next]?.focus();
  };
  const { data, error } = useServiceLoader<Series>(`/monitors/${encodeURIComponent(id)}/series?range=${range}`, 60_000);
  const pct = stats?.latency_percentiles_24h;
  return (
    <Section
      title="Response time"
      actions={
        <div className="flex flex-wrap items-center gap-4">
          <Legend />
          <div
            ref={tabs}
            role="tablist"
            aria-label="Range"
            className="flex rounded-lg bg-muted p-0.5"
            onKeyDown={onTabKey}
          >
            {RANGES.map((r) => (
              <button
                key={r.value}
                type="button"
                role="tab"
                id={`${tabsId}-${r.value}`}
                aria-selected={range === r.value}
                aria-controls={`${tabsId}-panel`}
                tabIndex={range === r.value ? 0 : -1}
                onClick={() => setRange(r.value)}
                className={`rounded-md px-2.5 py-1 text-xs font-medium outline-none focus-visible:ring-[3px] focus-visible:ring-ring ${
                  range === r.value ? "bg-background shadow-sm" : "text-muted-foreground hover:text-foreground"
                }`}
              >
                {r.label}
              </button>
            ))}
          </div>
        </div>
      }
    >
      {pct && (
        <dl className="mb-4 flex flex-wrap gap-x-8 gap-y-2">
          {(
            [
              ["Average", stats?.avg_latency_ms_24h],
              ["p50", pct.p50_ms],
              ["p75", pct.p75_ms],
              ["p95", pct.p95_ms],
              ["p99", pct.p99_ms],
            ] as const
          ).map(([label, v]) => (
            <div key={label}>
              <dt className="text-xs text-muted-foreground">{label} · 24h</dt>
              <dd className="font-medium tabular-nums">{latencyText(v)}</dd>
            </div>
          ))}
        </dl>
      )}
      <div id={`${tabsId}-panel`} role="tabpanel" aria-labelledby={`${tabsId}-${range}`}>
        {error && <p className="mb-2 text-sm text-destructive">{error}</p>}
        {data ? <Chart series={data} threshold={threshold} /> : !error && <Placeholder className="h-60" />}
      </div>
      {pct && (
        <p className="mt-3 text-xs text-muted-foreground">
          p95 is the time 95% of successful checks answered within: the slowest 1 in 20 took longer. Failed checks
          aren't counted.
        </p>
      )}
    </Section>
  );
}

import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Instrument } from "../glass/Instrument";
import { dayText, clockText, formatLanguage, shownLook, splitReading } from "../spaces/model";
import type { Cell, Chip, Dashboard, Group, Item, Panel, Reading, Trend } from "../spaces/records";
import { ToneMark } from "../spaces/ToneMark";
import { ExternalIcon } from "../ui/icons";
import { decimalsOf, fixedNumber, percentText, barsModel, segmentsOf, statsOf, zoneOf } from "./chart";
import { BarsChart, LineChart, RunwayChart } from "./charts";
import { InlineText } from "./InlineText";
import styles from "./Panels.module.css";
import ui from "../ui/controls.module.css";

type T = (key: string, options?: Record<string, unknown>) => string;

// How long ago a reading was taken, in words; none when unknown.
export function ageForm(seconds: number | null | undefined, t: T): string | null {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return null;
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return t("spaces.age.seconds", { seconds: s });
  const m = Math.floor(s / 60);
  if (m < 60) return t("spaces.age.minutes", { minutes: m });
  const hours = Math.floor(m / 60);
  const minutes = m % 60;
  return minutes === 0 ? t("spaces.age.hours", { hours }) : t("spaces.age.hoursMinutes", { hours, minutes });
}

export function WebLink({ onOpenWeb }: { onOpenWeb: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className={styles.web} onClick={onOpenWeb}>
      {t("spaces.panel.web")}
      <ExternalIcon size={14} />
    </button>
  );
}

export function ToneChip({ text, tone, small = false }: { text: string; tone?: string; small?: boolean }) {
  return (
    <span className={styles.chip} data-small={small}>
      <ToneMark tone={tone} />
      {text}
    </span>
  );
}

function SiteText({ text, siteText }: { text?: string; siteText?: string }) {
  const { t } = useTranslation();
  if (!text || !siteText) return null;
  return <span className={ui.hidden}>{t("spaces.atSite", { text: siteText })}</span>;
}

export function ReadingView({ reading, unit, large = false }: { reading: Reading; unit?: string; large?: boolean }) {
  const { t } = useTranslation();
  const text = reading.text ?? "";
  const [first, second] = splitReading(text);
  const look = shownLook(reading.state);
  const age = ageForm(reading.ageSeconds, t);
  const tip = text && reading.siteText ? t("spaces.atSite", { text: reading.siteText }) : undefined;
  return (
    <div>
      <div className={styles.reading} data-live={reading.state === "live"} data-large={large} title={tip}>
        {first || "—"}
        {second && <span className={styles.second}> {second}</span>}
        {unit && text && <span className={styles.unit}>{unit}</span>}
        <SiteText text={text} siteText={reading.siteText} />
      </div>
      {look && (
        <p className={styles.note}>
          {t(`spaces.state.${look}`)}
          {age && ` · ${age}`}
        </p>
      )}
    </div>
  );
}

export function CellView({ cell, show, unit, digits, share }: { cell: Cell; show?: string; unit?: string; digits: number; share: number }) {
  const { t } = useTranslation();
  const look = shownLook(cell.state);
  const age = cell.text ? ageForm(cell.ageSeconds, t) : null;
  const late = look ? (age ?? t(`spaces.state.${look}`)) : null;
  const lateView = late && <span className={styles.late}>{late}</span>;
  if (show === "state") {
    return (
      <span className={styles.cell}>
        <ToneChip text={cell.text || "—"} tone={cell.tone} small />
        {lateView}
      </span>
    );
  }
  const fill = typeof cell.fill === "number" && Number.isFinite(cell.fill) ? Math.min(100, Math.max(0, cell.fill)) : null;
  const tip = cell.text && cell.siteText ? t("spaces.atSite", { text: cell.siteText }) : undefined;
  const number = (
    <span className={styles.number} style={{ minWidth: `${digits}ch` }} title={tip}>
      {cell.text || "—"}
      <SiteText text={cell.text} siteText={cell.siteText} />
    </span>
  );
  const bar = fill !== null && (
    <span className={styles.bar} data-show={show}>
      <span style={{ width: `${fill}%` }} />
    </span>
  );
  const unitView = unit && cell.text && <span className={styles.cellUnit}>{unit}</span>;
  return (
    <span className={styles.cell} data-live={cell.state === "live"}>
      {show === "volume" ? (
        <>
          {number}
          {unitView}
          {bar}
          {fill !== null && (
            <span className={`${styles.number} ${styles.share}`} style={{ minWidth: `${share}ch` }}>
              {percentText(fill)}
            </span>
          )}
        </>
      ) : (
        <>
          {bar}
          {number}
          {unitView}
        </>
      )}
      {lateView}
    </span>
  );
}

export function ItemsList({ items }: { items: readonly Item[] }) {
  return (
    <ul className={styles.items}>
      {items.map((item, i) => (
        <li key={i}>
          <span className={styles.itemLabel}>{item.label}</span>
          {item.cell && <CellView cell={item.cell} show={item.show} unit={item.unit} digits={0} share={0} />}
        </li>
      ))}
    </ul>
  );
}

export function TableGroup({ group }: { group: Group }) {
  const columns = group.columns ?? [];
  const rows = group.rows ?? [];
  const width = (i: number, of: (c: Cell) => string) =>
    Math.max(0, ...rows.map((r) => { const c = r.cells?.[i]; return c ? of(c).length : 0; }));
  return (
    <div className={styles.table}>
      <table>
        <thead>
          <tr>
            <th scope="col">{group.title}</th>
            {columns.map((column, i) => {
              const [title, second] = splitReading(column.title ?? "");
              const under = second ?? (column.show === "state" ? null : column.unit || null);
              return (
                <th key={i} scope="col">
                  {title}
                  {under && <span className={styles.columnUnit}>{under}</span>}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, r) => (
            <tr key={r} data-in-use={row.inUse === true}>
              <th scope="row">
                {row.glass && <Instrument level={row.glass.level ?? 0} quiet={row.quiet} size={28} />}
                <strong>{row.label}</strong>
                {row.mode && <ToneChip text={row.mode.text ?? ""} tone={row.mode.tone} small />}
              </th>
              {columns.map((column, i) => {
                const cell = row.cells?.[i];
                return (
                  <td key={i}>
                    {cell && (
                      <CellView
                        cell={cell}
                        show={column.show}
                        unit={column.unit}
                        digits={width(i, (c) => c.text ?? "")}
                        share={width(i, (c) => (typeof c.fill === "number" ? percentText(c.fill) : ""))}
                      />
                    )}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function MatrixView({ groups }: { groups: readonly Group[] }) {
  return (
    <div className={styles.matrix}>
      {groups.map((group, i) => (
        <div key={i} style={{ flexGrow: group.weight ?? 1 }}>
          {group.kind === "table" ? (
            <TableGroup group={group} />
          ) : (
            <>
              <p className={styles.itemLabel}>{group.title}</p>
              <ItemsList items={group.items ?? []} />
            </>
          )}
        </div>
      ))}
    </div>
  );
}

export function PanelFrame(props: { title?: string; aside?: string; span: number; kind: string; paused: boolean; content: ReactNode }) {
  const { title, aside, span, kind, paused, content } = props;
  return (
    <section className={styles.panel} data-kind={kind} data-paused={paused} style={{ gridColumn: `span ${span}` }}>
      {(title || aside) && (
        <header className={styles.head}>
          {title && <h3 className={ui.caps}>{title}</h3>}
          {aside && <span className={styles.aside}>{aside}</span>}
        </header>
      )}
      {content}
    </section>
  );
}

function chipText(chip: Chip, t: T): string {
  if (chip.text) return chip.text;
  const look = shownLook(chip.state);
  return look ? t(`spaces.state.${look}`) : "—";
}

function peakTime(at: number, range: string | undefined, zone: string): string {
  const hm = clockText(at, "en-GB", zone);
  return range === "72h" || range === "7d" || range === "30d" ? `${dayText(at, "en-GB", zone)} · ${hm}` : hm;
}

function TrendPanel({ panel, trend, zone }: { panel: Panel; trend: Trend | null | undefined; zone: string }) {
  const { t } = useTranslation();
  const reading = panel.reading;
  if (!reading) return null;
  const trace = panel.trace;
  if (trace?.form === "bars") return <BarsPanel panel={panel} trend={trend} zone={zone} />;
  const decimals = reading.text ? decimalsOf(reading.text) : 1;
  const top = trace?.max ?? null;
  const stats = trend ? statsOf((trend.series ?? []).flatMap((_, i) => segmentsOf(trend, i))) : null;
  const unit = panel.unit ? ` ${panel.unit}` : "";
  return (
    <>
      <ReadingView reading={reading} unit={panel.unit} large />
      {trend && stats && (
        <>
          {top !== null && stats.peak > top && (
            <p className={styles.note}>
              {t("spaces.trend.offScale", {
                value: `${fixedNumber(stats.peak, decimals)}${unit}`,
                time: peakTime(stats.peakAt, trend.range, zone),
              })}
            </p>
          )}
          <LineChart trend={trend} min={trace?.min} max={trace?.max} timeZone={zone} />
          <p className={styles.figures}>
            <span>
              {t("spaces.trend.low")} <strong>{fixedNumber(stats.low, decimals)}</strong>
            </span>
            <span>
              {t("spaces.trend.peak")} <strong>{fixedNumber(stats.peak, decimals)}</strong>
            </span>
          </p>
        </>
      )}
    </>
  );
}

function BarsPanel({ panel, trend, zone }: { panel: Panel; trend: Trend | null | undefined; zone: string }) {
  const { t, i18n } = useTranslation();
  const reading = panel.reading ?? {};
  const days = trend?.form === "bars" ? (trend.days ?? []) : [];
  if (days.length === 0 && trend) {
    return (
      <>
        <ReadingView reading={reading} unit={panel.unit} large />
        <LineChart trend={trend} timeZone={zone} />
      </>
    );
  }
  const unit = trend?.unit || panel.unit;
  const valueText = (x: string | undefined) => (x ? (unit ? `${x} ${unit}` : x) : "—");
  const model = days.length > 0 ? barsModel(trend, panel.trace?.min, panel.trace?.max, zone, i18n.language) : null;
  const last = days[days.length - 1];
  return (
    <>
      {model?.overDay && (
        <p className={styles.note}>
          {t("spaces.bars.offScale", { value: valueText(model.overDay.text), day: model.overDay.dateText ?? "" })}
        </p>
      )}
      {days.length > 0 ? (
        <BarsChart trend={trend} min={panel.trace?.min} max={panel.trace?.max} timeZone={zone} quiet={reading.state !== "live"} />
      ) : (
        <ReadingView reading={reading} unit={panel.unit} large />
      )}
      <p className={styles.figures}>
        <span>
          {t("spaces.bars.todaySoFarFigure")} <strong>{valueText(last ? last.text : reading.text)}</strong>
        </span>
        <span>
          {t("spaces.bars.average")} <strong>{valueText(trend?.average?.text)}</strong>
        </span>
        <span>
          {t("spaces.bars.highest")} <strong>{valueText(trend?.highest?.text)}</strong>
          {trend?.highest?.dateText && <span className={styles.figureDay}>{trend.highest.dateText}</span>}
        </span>
      </p>
    </>
  );
}

function GaugeBar({ gauge, live }: { gauge: NonNullable<Panel["gauge"]>; live: boolean }) {
  const pct = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : null);
  const fill = pct(gauge.fill);
  return (
    <div className={styles.gauge}>
      {fill !== null && (
        <div className={styles.gaugeFill} data-outside={gauge.outside === true} data-live={live} style={{ width: `${fill}%` }} />
      )}
      {[pct(gauge.low), pct(gauge.high)].map(
        (limit, i) => limit !== null && <span key={i} className={styles.gaugeTick} style={{ left: `${limit}%` }} />,
      )}
    </div>
  );
}

export interface PanelViewProps {
  panel: Panel;
  trend?: Trend | null;
  timeZone?: string;
  now: number;
  onOpenWeb: () => void;
}

export function PanelContent({ panel, trend, timeZone, now, onOpenWeb }: PanelViewProps) {
  const { t } = useTranslation();
  const zone = zoneOf(timeZone);
  const reading = panel.reading;
  switch (panel.kind) {
    case "value":
      return reading ? <ReadingView reading={reading} unit={panel.unit} large /> : null;
    case "tank":
      return reading ? (
        <>
          <div className={styles.tank}>
            <Instrument level={panel.glass?.level ?? 0} quiet={reading.state !== "live"} size={44} />
            <ReadingView reading={reading} unit={panel.unit} />
          </div>
          {panel.mode && <ToneChip text={panel.mode.text ?? ""} tone={panel.mode.tone} />}
        </>
      ) : null;
    case "status": {
      const chip = panel.chip;
      if (!chip) return null;
      const look = shownLook(chip.state);
      return (
        <>
          <ToneChip text={chipText(chip, t)} tone={chip.tone} />
          {chip.text && look && <p className={styles.note}>{t(`spaces.state.${look}`)}</p>}
          {panel.caption && <p className={styles.note}>{panel.caption}</p>}
        </>
      );
    }
    case "text":
      return (
        <>
          <p className={styles.text}>
            <InlineText text={panel.body ?? ""} />
          </p>
          {panel.legend && (
            <div className={styles.legend}>
              {panel.legend.title && <p className={ui.caps}>{panel.legend.title}</p>}
              <div className={styles.chips}>
                {(panel.legend.chips ?? []).map((chip, i) => (
                  <ToneChip key={i} text={chip.text ?? ""} tone={chip.tone} small />
                ))}
              </div>
              {panel.legend.note && <p className={styles.note}>{panel.legend.note}</p>}
            </div>
          )}
        </>
      );
    case "projection": {
      if (!reading) return null;
      const live = panel.state === "live";
      const [first, second] = splitReading(panel.untilText ?? "");
      return (
        <>
          <div className={styles.projection}>
            <Instrument level={panel.glass?.level ?? 0} quiet={!live} size={52} />
            <div className={styles.stat}>
              {panel.answer && <p className={styles.note}>{panel.answer}</p>}
              <p className={styles.reading} data-live={live} data-large="true">
                {first || "—"}
                {second && <span className={styles.unit}>{second}</span>}
              </p>
              {panel.detail && <p className={styles.note}>{panel.detail}</p>}
              {panel.note && <p className={styles.note}>{panel.note}</p>}
            </div>
            <ReadingView reading={reading} unit={panel.unit} />
            {(panel.stats ?? []).map((stat, i) => (
              <div key={i} className={styles.stat}>
                <span className={ui.caps}>{stat.title}</span>
                {stat.reading && <ReadingView reading={stat.reading} unit={stat.unit} />}
              </div>
            ))}
          </div>
          {trend && (
            <RunwayChart
              trend={trend}
              runway={panel.runway}
              timeZone={zone}
              nowText={[reading.text, panel.unit].filter(Boolean).join(" ")}
              emptyText={panel.untilText ?? ""}
            />
          )}
        </>
      );
    }
    case "trend":
      return <TrendPanel panel={panel} trend={trend} zone={zone} />;
    case "matrix":
      return <MatrixView groups={panel.groups ?? []} />;
    case "table":
      return <ItemsList items={panel.items ?? []} />;
    case "gauge":
      return reading && panel.gauge ? (
        <>
          <ReadingView reading={reading} unit={panel.unit} large />
          <GaugeBar gauge={panel.gauge} live={reading.state === "live"} />
        </>
      ) : null;
    case "clock":
      return (
        <>
          <p className={styles.clock}>{clockText(now, formatLanguage("en"), zone)}</p>
          <p className={styles.note}>{dayText(now, "en", zone)}</p>
        </>
      );
  }
  return <WebLink onOpenWeb={onOpenWeb} />;
}

export function PanelView(props: PanelViewProps) {
  const { panel } = props;
  return (
    <PanelFrame
      title={panel.title}
      aside={panel.kind === "matrix" ? panel.caption : undefined}
      span={Math.min(12, Math.max(1, panel.width ?? 12))}
      kind={panel.kind}
      paused={panel.state === "paused"}
      content={<PanelContent {...props} />}
    />
  );
}

export interface DashboardViewProps {
  dashboard: Dashboard;
  skip?: string | null;
  trends: ReadonlyMap<string, Trend>;
  now: number;
  onOpenWeb: () => void;
}

export function DashboardView({ dashboard, skip, trends, now, onOpenWeb }: DashboardViewProps) {
  const { t } = useTranslation();
  return (
    <div className={styles.grid}>
      {dashboard.hasDrawing && (
        <PanelFrame
          title={dashboard.title}
          span={12}
          kind="other"
          paused={false}
          content={
            <>
              <p className={styles.note}>{t("spaces.panel.drawing")}</p>
              <WebLink onOpenWeb={onOpenWeb} />
            </>
          }
        />
      )}
      {(dashboard.panels ?? [])
        .filter((panel) => panel.id !== skip)
        .map((panel) => (
          <PanelView
            key={panel.id}
            panel={panel}
            trend={trends.get(panel.id)}
            timeZone={dashboard.timezone}
            now={now}
            onOpenWeb={onOpenWeb}
          />
        ))}
    </div>
  );
}

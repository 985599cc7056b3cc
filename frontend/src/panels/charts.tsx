import { useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useSvgId } from "../glass/parts";
import type { Trend } from "../spaces/records";
import {
  areaPath,
  axisLabel,
  barsModel,
  labelStride,
  linePath,
  lineScale,
  plotMapping,
  runwayMarks,
  runwayOf,
  segmentsOf,
  statsOf,
  ticksOf,
  trendMarks,
  type Mapping,
  type Mark,
} from "./chart";
import styles from "./Panels.module.css";

interface PlotProps {
  ticks: number[];
  mapping: Mapping;
  marks: Mark[];
  kind: string;
  above?: ReactNode;
  children: ReactNode;
  dots?: { x: number; y: number; hollow?: boolean }[];
  // Labels only as many time marks as fit the plot's width.
  thin?: boolean;
}

const labelGap = 8;

// The step between labelled time marks: measured from the labels as drawn,
// and again whenever the plot or a label changes size (a narrower window, a
// face that has loaded). Unlabelled marks keep their boxes, hidden, so that
// each measure sees every label.
function useLabelStride(plot: RefObject<HTMLDivElement | null>, marks: Mark[] | null): number {
  const [stride, setStride] = useState(1);
  useLayoutEffect(() => {
    const element = plot.current;
    if (!marks || !element) return;
    const labels = [...element.querySelectorAll<HTMLElement>(`.${styles.mark}`)];
    const measure = () => {
      const boxes = labels.map((label) => label.getBoundingClientRect());
      // Not laid out (yet): nothing to go by.
      if (boxes.some((box) => box.width === 0)) return;
      setStride(labelStride(boxes, labelGap));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    for (const label of labels) observer.observe(label);
    return () => observer.disconnect();
  }, [plot, marks]);
  return marks ? stride : 1;
}

// What a chart spans, in words: its labels read one after another run
// together into a string of figures ("406080Mon 14:13…").
function plotName(ticks: number[], marks: Mark[], t: (key: string, values: Record<string, string>) => string): string {
  const scale = { low: axisLabel(ticks[0]), high: axisLabel(ticks[ticks.length - 1]) };
  // One mark spans nothing.
  if (marks.length < 2) return t("spaces.trend.chartScale", scale);
  return t("spaces.trend.chart", { ...scale, from: marks[0].label, to: marks[marks.length - 1].label });
}

// The frame every chart shares: grid lines with their labels to the left,
// time marks below and dots drawn in pixels over a stretched picture. The
// plot is one picture to a screen reader, named by its span, its labels
// hidden as well (engines differ on what they read inside a picture); what
// stands above it (a key, a label) is read as text.
function Plot({ ticks, mapping, marks, kind, above, children, dots = [], thin = false }: PlotProps) {
  const { t } = useTranslation();
  const plot = useRef<HTMLDivElement>(null);
  const stride = useLabelStride(plot, thin ? marks : null);
  return (
    <figure className={styles.chart} data-chart={kind}>
      {above}
      <div className={styles.plot} ref={plot} role="img" aria-label={plotName(ticks, marks, t)}>
        {ticks.map((tick) => (
          <span key={tick} className={styles.tick} style={{ top: `${mapping.y(tick)}%` }} data-y={mapping.y(tick)} aria-hidden="true">
            {axisLabel(tick)}
          </span>
        ))}
        <svg viewBox="0 0 100 100" preserveAspectRatio="none" className={styles.picture} aria-hidden="true">
          {ticks.map((tick) => (
            <line key={tick} className={styles.gridLine} x1="0" x2="100" y1={mapping.y(tick)} y2={mapping.y(tick)} />
          ))}
          {children}
        </svg>
        {dots.map((dot, i) => (
          <span
            key={i}
            className={dot.hollow ? styles.hollowDot : styles.dot}
            style={{ left: `${dot.x}%`, top: `${dot.y}%` }}
            data-x={dot.x}
            data-y={dot.y}
          />
        ))}
        {marks.map((mark, i) => (
          <span
            key={i}
            aria-hidden="true"
            className={styles.mark}
            data-align={mark.at <= 6 ? "start" : mark.at >= 94 ? "end" : "middle"}
            style={{ left: `${mark.at}%`, visibility: i % stride === 0 ? undefined : "hidden" }}
          >
            {mark.label}
          </span>
        ))}
      </div>
    </figure>
  );
}

interface LineChartProps {
  trend: Trend | null | undefined;
  min?: number | null;
  max?: number | null;
  timeZone: string;
}

export function LineChart({ trend, min, max, timeZone }: LineChartProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const model = useMemo(() => {
    if (!trend) return null;
    const series = (trend.series ?? []).map((_, i) => segmentsOf(trend, i));
    const stats = statsOf(series.flat());
    if (!stats) return null;
    const scale = lineScale(stats, min, max);
    const mapping = plotMapping(trend.fromMs, trend.toMs, scale);
    const newest = series[0]?.at(-1)?.at(-1);
    return {
      mapping,
      ticks: ticksOf(scale),
      area: areaPath(series[0] ?? [], mapping),
      lines: series.map((segments) => linePath(segments, mapping)),
      marks: trendMarks(trend.fromMs, trend.toMs, trend.range, timeZone, language),
      dot: newest ? { x: mapping.x(newest.t), y: mapping.y(newest.v) } : null,
    };
  }, [trend, min, max, timeZone, language]);
  if (!model) return null;
  return (
    <Plot
      kind="line"
      ticks={model.ticks}
      mapping={model.mapping}
      marks={[...model.marks, { at: 100, label: t("spaces.trend.now") }]}
      dots={model.dot ? [model.dot] : []}
    >
      <path className={styles.area} d={model.area} />
      {model.lines.map((d, i) => (
        <path key={i} className={styles.line} data-dashed={i > 0} d={d} vectorEffect="non-scaling-stroke" />
      ))}
    </Plot>
  );
}

interface BarsChartProps extends LineChartProps {
  quiet?: boolean;
}

export function BarsChart({ trend, min, max, timeZone, quiet = false }: BarsChartProps) {
  const { t, i18n } = useTranslation();
  const hatch = useSvgId();
  const language = i18n.language;
  const model = useMemo(() => barsModel(trend, min, max, timeZone, language), [trend, min, max, timeZone, language]);
  if (!model) return null;
  const mapping = plotMapping(0, 1, model.scale);
  const last = model.bars[model.bars.length - 1];
  const unit = trend?.unit ? ` ${trend.unit}` : "";
  const open = last && !last.day.whole;
  return (
    <Plot
      kind="bars"
      ticks={ticksOf(model.scale)}
      mapping={mapping}
      marks={model.marks}
      above={open && <span className={styles.todayLabel}>{t("spaces.bars.todaySoFar")}</span>}
    >
      <defs>
        <pattern id={hatch} width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(-45)">
          <line className={styles.hatchStripe} x1="0" y1="0" x2="0" y2="6" />
        </pattern>
      </defs>
      {model.bars.map((bar, i) => {
        const tip = bar.gap
          ? t("spaces.bars.noReadings", { day: bar.day.dateText ?? "" })
          : `${bar.day.dateText ?? ""}: ${bar.day.text ?? ""}${unit}${bar.day.whole ? "" : ` (${t("spaces.bars.todaySoFar")})`}`;
        return (
          <rect
            key={i}
            className={styles.dayBar}
            data-gap={bar.gap}
            data-over={bar.over}
            data-whole={bar.day.whole !== false}
            data-quiet={quiet}
            x={bar.left}
            y={bar.top}
            width={bar.width}
            height={bar.height}
            style={bar.gap ? { fill: `url(#${hatch})` } : undefined}
          >
            <title>{tip}</title>
          </rect>
        );
      })}
      {open && (
        <line
          className={styles.todayRule}
          x1={last.left + last.width / 2}
          x2={last.left + last.width / 2}
          y1={-4}
          y2={last.gap ? -4 : last.top}
          vectorEffect="non-scaling-stroke"
        />
      )}
    </Plot>
  );
}

interface RunwayChartProps {
  trend: Trend | null | undefined;
  runway: { value: number; emptyMs: number } | null | undefined;
  timeZone: string;
  nowText: string;
  emptyText: string;
}

export function RunwayChart({ trend, runway, timeZone, nowText, emptyText }: RunwayChartProps) {
  const { t } = useTranslation();
  const model = useMemo(() => {
    if (!trend) return null;
    const segments = segmentsOf(trend, 0);
    const stats = statsOf(segments);
    if (!stats) return null;
    const projection = runwayOf(runway, trend, stats);
    if (!projection) {
      const scale = lineScale(stats, null, null);
      const mapping = plotMapping(trend.fromMs, trend.toMs, scale);
      const newest = segments.at(-1)!.at(-1)!;
      return {
        projection,
        mapping,
        ticks: ticksOf(scale),
        marks: trendMarks(trend.fromMs, trend.toMs, trend.range, timeZone, "en-GB"),
        area: areaPath(segments, mapping),
        line: linePath(segments, mapping),
        dots: [{ x: mapping.x(newest.t), y: mapping.y(newest.v) }],
        nowX: 0,
        nowY: 0,
      };
    }
    const scale = { lo: 0, hi: projection.top * 1.12 };
    const mapping = plotMapping(trend.fromMs, projection.empty, scale);
    const nowX = mapping.x(projection.now);
    const nowY = mapping.y(projection.value);
    return {
      projection,
      mapping,
      ticks: ticksOf(scale),
      marks: runwayMarks(projection.from, projection.empty, timeZone),
      area: areaPath(segments, mapping),
      line: linePath(segments, mapping),
      dots: [{ x: nowX, y: nowY }, { x: 100, y: 100, hollow: true }],
      nowX,
      nowY,
    };
  }, [trend, runway, timeZone]);
  if (!model) return null;
  const key = (
    <div className={styles.runwayKey}>
      {nowText && (
        <span>
          <span className={styles.keyDot} /> {t("spaces.trend.now")} · {nowText}
        </span>
      )}
      {model.projection && (
        <span>
          <span className={styles.keyHollow} /> {t("spaces.trend.empty")}
          {emptyText && ` · ${emptyText}`}
        </span>
      )}
    </div>
  );
  return (
    <Plot kind="runway" ticks={model.ticks} mapping={model.mapping} marks={model.marks} above={key} dots={model.dots} thin>
      <path className={styles.runwayArea} d={model.area} />
      <path className={styles.runwayLine} d={model.line} vectorEffect="non-scaling-stroke" />
      {model.projection && (
        <>
          <line className={styles.nowRule} x1={model.nowX} x2={model.nowX} y1="0" y2="100" vectorEffect="non-scaling-stroke" />
          <line
            className={styles.projectionLine}
            x1={model.nowX}
            y1={model.nowY}
            x2="100"
            y2="100"
            vectorEffect="non-scaling-stroke"
          />
        </>
      )}
    </Plot>
  );
}

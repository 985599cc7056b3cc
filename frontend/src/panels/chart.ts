// The geometry of the trend, bars and runway charts, in a 100 by 100 design
// box with y pointing down.
import { formatLanguage } from "../spaces/model";
import type { Day, Trend } from "../spaces/records";

export interface Point {
  t: number;
  v: number;
}
export interface Stats {
  low: number;
  peak: number;
  peakAt: number;
}
export interface Scale {
  lo: number;
  hi: number;
}
export interface Mapping {
  x: (t: number) => number;
  y: (v: number) => number;
}
export interface Mark {
  at: number;
  label: string;
}

const round2 = (v: number) => Math.round(v * 100) / 100;
const hold = (v: number) => Math.min(100, Math.max(0, v));

export function segmentsOf(trend: Trend | null | undefined, index: number): Point[][] {
  const points = trend?.series?.[index]?.points ?? [];
  const out: Point[][] = [];
  let run: Point[] = [];
  for (const p of points) {
    if (p.v === null || p.v === undefined || !Number.isFinite(p.t) || !Number.isFinite(p.v)) {
      if (run.length > 0) out.push(run);
      run = [];
    } else run.push({ t: p.t, v: p.v });
  }
  if (run.length > 0) out.push(run);
  return out;
}

export function statsOf(segments: readonly Point[][]): Stats | null {
  let stats: Stats | null = null;
  for (const run of segments)
    for (const p of run) {
      if (!stats) stats = { low: p.v, peak: p.v, peakAt: p.t };
      else {
        if (p.v < stats.low) stats.low = p.v;
        if (p.v > stats.peak) {
          stats.peak = p.v;
          stats.peakAt = p.t;
        }
      }
    }
  return stats;
}

export function niceStep(span: number, parts: number): number {
  const raw = span / parts;
  const m = 10 ** Math.floor(Math.log10(raw));
  const f = raw / m;
  return m * (f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10);
}

function ticksWith(scale: Scale, step: number): number[] {
  const ticks: number[] = [];
  const first = Math.ceil(scale.lo / step - 1e-9);
  for (let k = first; k * step <= scale.hi + step * 1e-9; k++) ticks.push(Number((k * step).toPrecision(12)));
  return ticks;
}

export function ticksOf(scale: Scale): number[] {
  const span = scale.hi - scale.lo;
  if (!(span > 0)) return [scale.lo];
  const ticks = ticksWith(scale, niceStep(span, 3));
  return ticks.length >= 3 ? ticks : ticksWith(scale, niceStep(span, 6));
}

const given = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

export function lineScale(stats: Stats | null, min?: number | null, max?: number | null): Scale {
  let lo = given(min) ? min : (stats?.low ?? 0);
  let hi = given(max) ? max : (stats?.peak ?? lo + 1);
  if (!given(min) || !given(max)) {
    const pad = 0.08 * (hi - lo || Math.abs(hi) || 1 / 0.08);
    if (!given(min)) lo -= pad;
    if (!given(max)) hi += pad;
    const step = niceStep(hi - lo, 6);
    // The tolerance keeps 4.6 / 0.2 from flooring to 22.
    if (!given(min)) lo = Number((Math.floor(lo / step + 1e-9) * step).toPrecision(12));
    if (!given(max)) hi = Number((Math.ceil(hi / step - 1e-9) * step).toPrecision(12));
    if (!given(min) && (stats?.low ?? 0) >= 0 && lo < 0) lo = 0;
  }
  if (hi <= lo) hi = lo + 1;
  return { lo, hi };
}

export function barsScale(values: readonly number[], min?: number | null, max?: number | null): Scale {
  const top = values.length > 0 ? Math.max(...values) : 1;
  const bottom = given(min) ? min : Math.min(0, ...values);
  if (given(max) && max > bottom) return { lo: bottom, hi: max };
  const step = niceStep(top - bottom || 1, 3);
  let hi = bottom + step * Math.max(1, Math.ceil((top - bottom) / step - 1e-9));
  if (!(hi > bottom)) hi = bottom + 1;
  return { lo: bottom, hi };
}

export function plotMapping(x0: number, x1: number, scale: Scale): Mapping {
  const xs = x1 - x0 || 1;
  const ys = scale.hi - scale.lo || 1;
  return {
    x: (t) => round2(hold(((t - x0) / xs) * 100)),
    y: (v) => round2(hold(100 - ((v - scale.lo) / ys) * 100)),
  };
}

export function linePath(segments: readonly Point[][], m: Mapping): string {
  return segments
    .map((run) => run.map((p, i) => `${i === 0 ? "M" : "L"}${m.x(p.t)} ${m.y(p.v)}`).join(""))
    .join("");
}

export function areaPath(segments: readonly Point[][], m: Mapping): string {
  return segments
    .filter((run) => run.length > 1)
    .map(
      (run) =>
        `M${m.x(run[0].t)} 100${run.map((p) => `L${m.x(p.t)} ${m.y(p.v)}`).join("")}L${m.x(run[run.length - 1].t)} 100Z`,
    )
    .join("");
}

export function axisLabel(v: number): string {
  const drop = (x: number) => String(Math.round(x * 100) / 100);
  return Math.abs(v) >= 1000 ? `${drop(v / 1000)}k` : drop(v);
}

export function percentText(p: number): string {
  if (p === 0 || p === 100) return `${p} %`;
  return `${p.toFixed(1)} %`;
}

export function fixedNumber(v: number, decimals: number): string {
  if (!Number.isFinite(v)) return "—";
  return v.toLocaleString("en-US", { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

export function decimalsOf(text: string): number {
  const match = /^-?[\d,]+(?:\.(\d+))?$/.exec(text);
  return match ? Math.min(4, match[1]?.length ?? 0) : 0;
}

// A dashboard's zone when the system knows it, else UTC.
export function zoneOf(zone: string | null | undefined): string {
  if (!zone) return "UTC";
  try {
    new Intl.DateTimeFormat("en-GB", { timeZone: zone });
    return zone;
  } catch {
    return "UTC";
  }
}

function fmt(t: number, language: string | undefined, zone: string, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(formatLanguage(language), { ...options, timeZone: zone }).format(new Date(t));
}

const hm: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };

export function trendMarks(from: number, to: number, range: string | undefined, zone: string, language?: string): Mark[] {
  const label = (t: number) => {
    switch (range) {
      case "72h":
        return `${fmt(t, language, zone, { weekday: "short" }).replace(/\./g, "")} ${fmt(t, language, zone, hm)}`;
      case "7d":
        return fmt(t, language, zone, { weekday: "short", day: "numeric" });
      case "30d":
        return fmt(t, language, zone, { day: "numeric", month: "short" }).replace(/\./g, "");
    }
    return fmt(t, language, zone, hm);
  };
  return [0, 1, 2].map((k) => ({ at: round2((k / 3) * 100), label: label(from + ((to - from) * k) / 3) }));
}

const quarter = 15 * 60_000;
const hourMs = 3_600_000;

function localHourMinute(t: number, zone: string): [number, number] {
  const [h, m] = fmt(t, "en-GB", zone, hm).split(":").map(Number);
  return [h, m];
}

export function runwayMarks(from: number, to: number, zone: string): Mark[] {
  if (!(to > from)) return [];
  const at = (t: number) => round2(((t - from) / (to - from)) * 100);
  const start = Math.ceil(from / quarter) * quarter;
  const marks: Mark[] = [];
  if (to - from <= 48 * hourMs) {
    for (let t = start; t <= to; t += quarter) {
      const [h, m] = localHourMinute(t, zone);
      if (m === 0 && h % 6 === 0) marks.push({ at: at(t), label: fmt(t, "en-GB", zone, hm) });
    }
    return marks;
  }
  let midnight: number | null = null;
  for (let t = start; t <= start + 48 * hourMs; t += quarter) {
    const [h, m] = localHourMinute(t, zone);
    if (h === 0 && m === 0) {
      midnight = t;
      break;
    }
  }
  if (midnight === null) return marks;
  const days = (to - from) / (24 * hourMs);
  const every = Math.max(1, Math.ceil(days / 7));
  for (let t = midnight, i = 0; t <= to; i++) {
    if (i % every === 0) marks.push({ at: at(t), label: fmt(t, "en-GB", zone, { weekday: "short", day: "numeric" }) });
    t += 24 * hourMs;
    const [h] = localHourMinute(t, zone);
    if (h === 23) t += hourMs;
    else if (h === 1) t -= hourMs;
  }
  return marks;
}

// How many marks apart the labels of a time axis must be kept so that no two
// come closer than the gap: the smallest such step, the labels taken from the
// first. `extents` are the labels' edges as drawn, in their order on the axis.
export function labelStride(extents: readonly { left: number; right: number }[], gap: number): number {
  for (let stride = 1; stride < extents.length; stride++) {
    let apart = true;
    for (let i = stride; i < extents.length && apart; i += stride) apart = extents[i - stride].right + gap <= extents[i].left;
    if (apart) return stride;
  }
  return Math.max(1, extents.length);
}

export interface BarModel {
  left: number;
  width: number;
  top: number;
  height: number;
  gap: boolean;
  over: boolean;
  day: Day;
}

export interface BarsModel {
  scale: Scale;
  bars: BarModel[];
  marks: Mark[];
  overDay: Day | null;
}

export function barsModel(
  trend: Trend | null | undefined,
  min: number | null | undefined,
  max: number | null | undefined,
  zone: string,
  language?: string,
): BarsModel | null {
  const days = trend?.days ?? [];
  if (days.length === 0) return null;
  const values = days.map((d) => d.value).filter((v): v is number => given(v));
  const scale = barsScale(values, min, max);
  const m = plotMapping(0, 1, scale);
  const zero = m.y(Math.min(scale.hi, Math.max(scale.lo, 0)));
  const slot = 100 / days.length;
  const width = slot * 0.62;
  let overDay: Day | null = null;
  const bars = days.map((day, i) => {
    const left = round2(i * slot + (slot - width) / 2);
    if (!given(day.value)) return { left, width: round2(width), top: 0, height: 100, gap: true, over: false, day };
    const y = m.y(day.value);
    const over = day.value > scale.hi;
    if (over && (overDay === null || day.value > (overDay.value ?? -Infinity))) overDay = day;
    return {
      left,
      width: round2(width),
      top: round2(Math.min(y, zero)),
      height: round2(Math.max(0.6, Math.abs(zero - y))),
      gap: false,
      over,
      day,
    };
  });
  const centre = (i: number) => round2(i * slot + slot / 2);
  const dayOf = (d: Day) => d.fromMs ?? Date.parse(d.date ?? "");
  let marks: Mark[];
  if (days.length <= 7) {
    marks = days.map((d, i) => ({ at: centre(i), label: fmt(dayOf(d), language, zone, { weekday: "short", day: "numeric" }) }));
  } else {
    const middle = Math.floor((days.length - 1) / 2);
    const label = (d: Day) => fmt(dayOf(d), language, zone, { day: "numeric", month: "short" });
    marks = [
      { at: 0, label: label(days[0]) },
      { at: centre(middle), label: label(days[middle]) },
      { at: 100, label: label(days[days.length - 1]) },
    ];
  }
  return { scale, bars, marks, overDay };
}

export interface Runway {
  from: number;
  now: number;
  empty: number;
  value: number;
  top: number;
}

export function runwayOf(
  runway: { value: number; emptyMs: number } | null | undefined,
  trend: Trend | null | undefined,
  stats: Stats | null,
): Runway | null {
  if (!runway || !trend || !(runway.value > 0) || !(runway.emptyMs > trend.toMs)) return null;
  return {
    from: trend.fromMs,
    now: trend.toMs,
    empty: runway.emptyMs,
    value: runway.value,
    top: Math.max(runway.value, stats?.peak ?? -Infinity),
  };
}

import { describe, expect, it } from "vitest";
import type { Trend } from "../spaces/records";
import {
  axisLabel,
  barsModel,
  barsScale,
  decimalsOf,
  fixedNumber,
  labelStride,
  lineScale,
  linePath,
  areaPath,
  percentText,
  plotMapping,
  runwayMarks,
  runwayOf,
  segmentsOf,
  statsOf,
  ticksOf,
  trendMarks,
  zoneOf,
} from "./chart";

const hour = 3_600_000;
const day = 24 * hour;
const start = Date.parse("2026-03-02T00:00:00Z"); // a Monday

function trendOf(values: (number | null)[], extra: Partial<Trend> = {}): Trend {
  return {
    fromMs: start,
    toMs: start + (values.length - 1) * hour,
    range: "24h",
    series: [{ points: values.map((v, i) => ({ t: start + i * hour, v })) }],
    ...extra,
  };
}

describe("scales and ticks", () => {
  it.each([
    { values: [12, 17], scale: { lo: 11, hi: 18 }, ticks: [12.5, 15, 17.5] },
    { values: [950, 1020], scale: { lo: 940, hi: 1040 }, ticks: [940, 960, 980, 1000, 1020, 1040] },
    { values: [0.1, 0.3], scale: { lo: 0.05, hi: 0.35 } },
    { values: [0.01, 0.3], scale: { lo: 0, hi: 0.4 } },
    { values: [5, 5], scale: { lo: 4.6, hi: 5.4 } },
  ])("lineScale of $values", ({ values, scale, ticks }) => {
    const stats = statsOf([values.map((v, i) => ({ t: i, v }))]);
    const got = lineScale(stats, null, null);
    expect(got.lo).toBeCloseTo(scale.lo, 9);
    expect(got.hi).toBeCloseTo(scale.hi, 9);
    if (ticks) expect(ticksOf(got)).toEqual(ticks);
  });

  it("keeps given bounds, never goes below 0 for non-negative values, and always rises", () => {
    expect(lineScale({ low: 3, peak: 130, peakAt: 0 }, 0, 100)).toEqual({ lo: 0, hi: 100 });
    expect(lineScale(null, null, null)).toEqual({ lo: 0, hi: 1.2 });
    expect(lineScale({ low: 5, peak: 9, peakAt: 0 }, 10, 10)).toEqual({ lo: 10, hi: 11 });
    expect(ticksOf({ lo: 3, hi: 3 })).toEqual([3]);
  });

  it("sizes the bars' scale from zero to a rounded top, or to the given max", () => {
    expect(barsScale([3, 7.2], null, null)).toEqual({ lo: 0, hi: 7.5 });
    expect(barsScale([], null, null)).toEqual({ lo: 0, hi: 1 });
    expect(barsScale([-4, 2], null, null)).toEqual({ lo: -4, hi: 2 });
    expect(barsScale([3, 50], null, 20)).toEqual({ lo: 0, hi: 20 });
  });

  it("maps into the box, holding out-of-range values at its edges", () => {
    const m = plotMapping(0, 10, { lo: 0, hi: 100 });
    expect([m.x(5), m.y(25)]).toEqual([50, 75]);
    expect([m.x(-3), m.x(30), m.y(130), m.y(-1e12)]).toEqual([0, 100, 0, 100]);
    expect(plotMapping(5, 5, { lo: 1, hi: 1 }).x(6)).toBe(100);
  });
});

describe("segments and paths", () => {
  it("breaks a series at gaps and at values that are not finite", () => {
    const trend = trendOf([1, 2, null, 4, Number.NaN, 6, 7]);
    const segments = segmentsOf(trend, 0);
    expect(segments.map((s) => s.map((p) => p.v))).toEqual([[1, 2], [4], [6, 7]]);
    expect(statsOf(segments)).toEqual({ low: 1, peak: 7, peakAt: start + 6 * hour });
    expect(segmentsOf(trend, 3)).toEqual([]);
    const m = plotMapping(start, start + 6 * hour, { lo: 0, hi: 10 });
    expect(linePath(segments, m)).toBe("M0 90L16.67 80M50 60M83.33 40L100 30");
    // a lone point draws no area
    expect(areaPath(segments, m)).toBe("M0 100L0 90L16.67 80L16.67 100ZM83.33 100L83.33 40L100 30L100 100Z");
  });

  it("takes the first of equal peaks", () => {
    expect(statsOf([[{ t: 1, v: 5 }, { t: 2, v: 5 }]])?.peakAt).toBe(1);
    expect(statsOf([])).toBeNull();
  });
});

describe("texts", () => {
  it.each([
    [2500, "2.5k"],
    [1500, "1.5k"],
    [0.125, "0.13"],
    [-2000, "-2k"],
    [12, "12"],
  ])("axisLabel(%s) is %s", (v, text) => expect(axisLabel(v)).toBe(text));

  it("writes percentages, fixed numbers and finds decimals", () => {
    expect([percentText(0), percentText(100), percentText(50), percentText(12.345)]).toEqual(["0 %", "100 %", "50.0 %", "12.3 %"]);
    expect([fixedNumber(1234.5, 2), fixedNumber(Number.POSITIVE_INFINITY, 1), fixedNumber(-3, 0)]).toEqual(["1,234.50", "—", "-3"]);
    expect(["1,234.50", "n/a", "-7", "3.123456", "", "1.2.3"].map(decimalsOf)).toEqual([2, 0, 0, 4, 0, 0]);
  });

  it("falls back to UTC for a zone the system does not know", () => {
    expect([zoneOf(""), zoneOf("Mars/Olympus"), zoneOf("Europe/Warsaw")]).toEqual(["UTC", "UTC", "Europe/Warsaw"]);
  });

  it("labels the three trend marks by the range", () => {
    const marks = trendMarks(start, start + 3 * day, "72h", "UTC", "en");
    expect(marks).toEqual([
      { at: 0, label: "Mon 00:00" },
      { at: 33.33, label: "Tue 00:00" },
      { at: 66.67, label: "Wed 00:00" },
    ]);
    expect(trendMarks(start, start + 30 * day, "30d", "UTC", "en")[1].label).toBe("12 Mar");
    expect(trendMarks(start, start + 3 * hour, "1h", "Asia/Tokyo")[0].label).toBe("09:00");
  });
});

describe("runway", () => {
  it("marks every midnight of a 3-day runway and every 3rd of a 20-day one", () => {
    const from = start + 5 * hour;
    const three = runwayMarks(from, from + 3 * day, "UTC");
    expect(three.map((m) => m.label)).toEqual(["Tue 3", "Wed 4", "Thu 5"]);
    const twenty = runwayMarks(from, from + 20 * day, "UTC");
    expect(twenty.map((m) => m.label)).toEqual(["Tue 3", "Fri 6", "Mon 9", "Thu 12", "Sun 15", "Wed 18", "Sat 21"]);
    expect(runwayMarks(from, from, "UTC")).toEqual([]);
  });

  it("keeps local midnights across a change of daylight-saving time", () => {
    const from = Date.parse("2026-03-26T12:00:00Z");
    const marks = runwayMarks(from, from + 10 * day, "Europe/Warsaw");
    expect(marks.map((m) => m.label)).toEqual(["Fri 27", "Sun 29", "Tue 31", "Thu 2", "Sat 4"]);
  });

  it("marks each six hours of a short runway", () => {
    const marks = runwayMarks(start + 5 * hour, start + 30 * hour, "UTC");
    expect(marks.map((m) => m.label)).toEqual(["06:00", "12:00", "18:00", "00:00", "06:00"]);
  });

  // Labels 40 px wide, their left edges at these places, kept 8 px apart.
  const labels = (...lefts: number[]) => lefts.map((left) => ({ left, right: left + 40 }));
  const strides: [string, { left: number; right: number }[], number][] = [
    ["all apart", labels(0, 48, 96, 144), 1],
    ["closer than the gap", labels(0, 47, 94, 141), 2],
    ["a crowded end: the first and fourth of five", labels(0, 60, 120, 140, 160), 3],
    ["none apart: the first alone", labels(0, 10, 20), 3],
    ["one", labels(0), 1],
    ["none", [], 1],
  ];
  it.each(strides)("labels every nth time mark so that none touch: %s", (_, extents, stride) => {
    expect(labelStride(extents, 8)).toBe(stride);
  });

  it("projects only an empty time after the trend's end", () => {
    const trend = trendOf([50, 40, 30]);
    const stats = statsOf(segmentsOf(trend, 0));
    expect(runwayOf({ value: 30, emptyMs: trend.toMs }, trend, stats)).toBeNull();
    expect(runwayOf({ value: 0, emptyMs: trend.toMs + day }, trend, stats)).toBeNull();
    expect(runwayOf({ value: 30, emptyMs: trend.toMs + day }, trend, stats)).toEqual({
      from: trend.fromMs,
      now: trend.toMs,
      empty: trend.toMs + day,
      value: 30,
      top: 50,
    });
  });
});

describe("barsModel", () => {
  const days = (values: (number | null)[], lastWhole = true) =>
    values.map((value, i) => ({
      date: "",
      fromMs: start + i * day,
      toMs: start + (i + 1) * day,
      value,
      text: value === null ? "" : String(value),
      whole: i < values.length - 1 || lastWhole,
      dateText: `day ${i}`,
    }));

  it("gives 30 days three marks and 7 days seven", () => {
    const thirty = barsModel({ ...trendOf([]), days: days(Array.from({ length: 30 }, (_, i) => i + 1)) }, null, null, "UTC", "en")!;
    expect(thirty.marks).toEqual([
      { at: 0, label: "2 Mar" },
      { at: 48.33, label: "16 Mar" },
      { at: 100, label: "31 Mar" },
    ]);
    const seven = barsModel({ ...trendOf([]), days: days([1, 2, 3, 4, 5, 6, 7]) }, null, null, "UTC", "en")!;
    expect(seven.marks.map((m) => m.label)).toEqual(["Mon 2", "Tue 3", "Wed 4", "Thu 5", "Fri 6", "Sat 7", "Sun 8"]);
    expect(seven.marks[0].at).toBe(7.14);
  });

  it("draws a day without value as a full-height gap and finds the largest over bar", () => {
    const model = barsModel({ ...trendOf([]), days: days([10, null, 60, 45, 0]) }, null, 40, "UTC")!;
    expect(model.scale).toEqual({ lo: 0, hi: 40 });
    const [first, gap, over, over2, zero] = model.bars;
    expect(gap).toMatchObject({ gap: true, top: 0, height: 100 });
    expect(first).toMatchObject({ left: 3.8, width: 12.4, top: 75, height: 25, over: false });
    expect(over).toMatchObject({ top: 0, height: 100, over: true });
    expect(over2.over).toBe(true);
    expect(zero).toMatchObject({ top: 100, height: 0.6 });
    expect(model.overDay?.dateText).toBe("day 2");
    expect(barsModel({ ...trendOf([]), days: [] }, null, null, "UTC")).toBeNull();
  });

  it("hangs negative days below the zero line", () => {
    const model = barsModel({ ...trendOf([]), days: days([-5, 5]) }, null, null, "UTC")!;
    expect(model.scale).toEqual({ lo: -5, hi: 5 });
    expect(model.bars[0]).toMatchObject({ top: 50, height: 50 });
    expect(model.bars[1]).toMatchObject({ top: 0, height: 50 });
  });
});

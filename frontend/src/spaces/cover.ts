// What a card's small picture shows, every value already held in its range.
import type { Headline } from "./records";

export type CoverModel =
  | { kind: "glass"; level: number; lit: number }
  | { kind: "sweep"; at: number | null; limits: number[] }
  | { kind: "deviation"; at: number | null; limits: number[] }
  | { kind: "bank"; bars: { name: string; at: number | null }[]; limits: number[] }
  | { kind: "trace"; points: (number | null)[]; until: number; dashed: (number | null)[]; limits: number[] };

export function clamp(v: unknown, lo: number, hi: number): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return lo;
  return Math.min(hi, Math.max(lo, v));
}

function clampOrNone(v: unknown, lo: number, hi: number): number | null {
  return v === null || v === undefined ? null : clamp(v, lo, hi);
}

const keep = 60;
const bankBars = 8;

export function coverOf(headline: Headline | null | undefined): CoverModel {
  if (!headline) return { kind: "glass", level: 0, lit: 0 };
  const shows = headline.state !== "missing" && headline.state !== "unavailable";
  const cover = headline.cover ?? {};
  const limitsIn = (lo: number) => (cover.limits ?? []).map((l) => clamp(l, lo, 1));
  const limits = limitsIn(0);
  const fallback: CoverModel = {
    kind: "glass",
    level: clamp(headline.glass?.level, 0, 100),
    lit: clamp(headline.glass?.lit, 0, 8),
  };
  switch (cover.display) {
    case "sweep":
      return { kind: "sweep", at: shows ? clamp(cover.at, 0, 1) : null, limits };
    case "deviation":
      return { kind: "deviation", at: shows ? clamp(cover.at, -1, 1) : null, limits: limitsIn(-1) };
    case "bank": {
      const bars = cover.bars ?? [];
      if (bars.length === 0) return fallback;
      return {
        kind: "bank",
        bars: bars.slice(0, bankBars).map((bar) => ({
          name: (bar.label ?? "").split(/[\s·]+/).filter((w) => w !== "")[0]?.slice(0, 8) ?? "",
          at: shows ? clampOrNone(bar.at, 0, 1) : null,
        })),
        limits,
      };
    }
    case "trace": {
      const points = cover.points ?? [];
      if (points.length === 0) return fallback;
      return {
        kind: "trace",
        points: shows ? points.slice(-keep).map((p) => clampOrNone(p, 0, 1)) : [],
        until: cover.until === null || cover.until === undefined ? 1 : clamp(cover.until, 0, 1),
        dashed: (cover.dashed ?? []).slice(-keep).map((p) => clampOrNone(p, 0, 1)),
        limits,
      };
    }
  }
  return fallback;
}

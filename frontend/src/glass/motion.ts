import { boltLit, emptyHeight, fullHeight, risingHeight, sloshSteps, wavePeriod } from "./geometry";
import type { Fill } from "../screens/connection/describe";

// The glass is redrawn on a timer of this period rather than by style-sheet
// animation: the window's web view often paints without a GPU, where a
// running transform or a 60 frames-a-second repaint costs a good part of a
// core. It is the menu bar's frame period, so both glasses move alike.
export const framePeriod = 75;

const chaseCycle = 1200;
const chaseStep = 150;
const chaseFade = 0.45;
const levelTime = 1400;
const boltFadeTime = 400;
const sloshTime = 6000;
// The slow slosh moves every second frame: at 12 units a second it needs no
// more, and a glass that only sloshes then wakes half as often.
const sloshFrame = 2 * framePeriod;

// The surface shown for a slosh (0 to one wave period), as a step of
// geometry's surfaces.
export function sloshStepAt(slosh: number): number {
  return Math.round((slosh / wavePeriod) * sloshSteps) % sloshSteps;
}

// Every step the slosh shows in one period: the large glass draws each of
// them once and shows one at a time.
export const sloshStepsShown: readonly number[] = [
  ...new Set(Array.from({ length: sloshTime / sloshFrame }, (_, i) => sloshStepAt(((i * sloshFrame) / sloshTime) * wavePeriod))),
];

// The bolts lit while connecting with reduced motion: the chase's first frame
// (its head at bolt 0 and the two behind it), as the menu bar shows it.
export const stillChase: readonly number[] = [0, 6, 7];

export function heightOf(fill: Fill): number {
  return fill === "full" ? fullHeight : fill === "rising" ? risingHeight : emptyHeight;
}

// cubic-bezier(0.3, 0.7, 0.2, 1): x(s) is solved for s by bisection, which is
// plenty for a dozen frames a second.
export function ease(p: number): number {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  const curve = (a: number, b: number, s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (curve(0.3, 0.2, mid) < p) lo = mid;
    else hi = mid;
  }
  return curve(0.7, 1, (lo + hi) / 2);
}

// Bolt k's brightness `t` ms into the chase. Each bolt's cycle runs ahead by
// (8 - k) steps, so the chase is already under way when it is first shown.
export function chaseOpacity(k: number, t: number): number {
  const p = ((t + (8 - k) * chaseStep) % chaseCycle) / chaseCycle;
  return p < chaseFade ? 1 - p / chaseFade : 0;
}

export interface GlassFrame {
  height: number;
  bolts: number[];
  // How far the surface has slid left, 0 to one wave period.
  slosh: number;
}

interface Fade {
  from: number;
  start: number;
}

// Where the glass is at any moment, given what it was asked to show and when.
// A new aim starts from wherever the glass is at that moment.
export class GlassMotion {
  private fill: Fill;
  private lit: number;
  private level: { from: number; to: number; start: number };
  private fades: Fade[];
  private chaseStart: number;

  constructor(
    fill: Fill,
    lit: number,
    t: number,
    private readonly still: boolean,
  ) {
    this.fill = fill;
    this.lit = lit;
    const h = heightOf(fill);
    this.level = { from: h, to: h, start: -Infinity };
    this.fades = Array.from({ length: 8 }, () => ({ from: 0, start: -Infinity }));
    this.chaseStart = t;
  }

  aim(fill: Fill, lit: number, t: number): void {
    if (fill === this.fill && lit === this.lit) return;
    const now = this.frame(t);
    if (heightOf(fill) !== this.level.to) this.level = { from: now.height, to: heightOf(fill), start: t };
    const wasRising = this.fill === "rising";
    this.fill = fill;
    this.lit = lit;
    if (fill === "rising") {
      if (!wasRising) this.chaseStart = t;
      return;
    }
    this.fades = now.bolts.map((from, k) => {
      const changes = wasRising || from !== (boltLit(k, lit) ? 1 : 0);
      return changes ? { from, start: t } : { from, start: -Infinity };
    });
  }

  frame(t: number): GlassFrame {
    if (this.still) {
      const bolts = Array.from({ length: 8 }, (_, k) =>
        (this.fill === "rising" ? stillChase.includes(k) : boltLit(k, this.lit)) ? 1 : 0,
      );
      return { height: heightOf(this.fill), bolts, slosh: 0 };
    }
    const { from, to, start } = this.level;
    const height = from + (to - from) * ease((t - start) / levelTime);
    const bolts = Array.from({ length: 8 }, (_, k) => {
      if (this.fill === "rising") return chaseOpacity(k, t - this.chaseStart);
      const target = boltLit(k, this.lit) ? 1 : 0;
      const fade = this.fades[k];
      const p = (t - fade.start) / boltFadeTime;
      return p >= 1 ? target : fade.from + (target - fade.from) * p;
    });
    const stepped = Math.floor(t / sloshFrame) * sloshFrame;
    const slosh = ((((stepped % sloshTime) + sloshTime) % sloshTime) / sloshTime) * wavePeriod;
    return { height, bolts, slosh };
  }

  // How long until the next frame can differ from this one, or null when the
  // glass stands still. A settled empty glass keeps its surface below the
  // window, where the slosh cannot be seen.
  nextFrameIn(t: number): number | null {
    if (this.still) return null;
    if (this.fill === "rising") return framePeriod;
    if (t - this.level.start < levelTime) return framePeriod;
    if (this.fades.some((f) => t - f.start < boltFadeTime)) return framePeriod;
    if (this.level.to >= emptyHeight) return null;
    return sloshFrame - (((t % sloshFrame) + sloshFrame) % sloshFrame);
  }
}

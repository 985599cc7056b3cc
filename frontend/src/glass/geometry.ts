// The emblem's geometry, in its 120 by 120 design space (y down, centre 60, 60).

export const fullHeight = 66;
export const risingHeight = 71;
export const emptyHeight = 98;

// Bolt k sits at -67.5° + 45°·k on a circle of radius 43.
export const bolts: readonly { x: number; y: number }[] = Array.from({ length: 8 }, (_, k) => {
  const angle = ((-67.5 + 45 * k) * Math.PI) / 180;
  return { x: 60 + 43 * Math.cos(angle), y: 60 + 43 * Math.sin(angle) };
});

// When n bolts are lit they are the last n, so a draining session darkens
// them from bolt 0 onwards.
export function boltLit(k: number, lit: number): boolean {
  return k >= 8 - lit;
}

// The knurled rim (radius 57, dashes 0.35 on 2.63 off) as 16 arcs, each
// dashed from where the previous one left off. As arcs, each has a small box
// of its own, so a bolt or the surface changing does not repaint the rim.
export const rimDashes = [0.35, 2.63] as const;
export const rimArcs: readonly { d: string; offset: number }[] = Array.from({ length: 16 }, (_, k) => {
  const r = 57;
  const step = (2 * Math.PI) / 16;
  const at = (a: number) => `${(60 + r * Math.cos(a)).toFixed(3)} ${(60 + r * Math.sin(a)).toFixed(3)}`;
  const period = rimDashes[0] + rimDashes[1];
  return { d: `M${at(k * step)} A${r} ${r} 0 0 1 ${at((k + 1) * step)}`, offset: (k * r * step) % period };
});

export const wavePeriod = 72;

export interface Wave {
  edge: string;
  liquid: string;
}

// The liquid's surface at height h: two sines whose sum repeats every 72
// units, drawn 72 units past both sides of the window so it can slide one
// period without showing an end.
export function surfaceWave(h: number): Wave {
  const edge = waveLine(h, -48, 168, 0);
  return { edge, liquid: `${edge} L168 100 L-48 100 Z` };
}

function waveLine(h: number, from: number, to: number, shift: number): string {
  const points: string[] = [];
  for (let x = from; x <= to; x += 3) {
    const theta = (2 * Math.PI * (x + shift)) / wavePeriod;
    const y = h + 1.1 * Math.sin(theta) + 0.6 * Math.sin(2 * theta + 1.3);
    points.push(`${x} ${y.toFixed(2)}`);
  }
  return `M${points.join(" L")}`;
}

export const sloshSteps = 80;

export interface Surface {
  edge: string;
  // The liquid's top only, down to 3 units below the surface line.
  band: string;
}

const surfaces: Surface[] = [];

// The full surface slid left by `step` eightieths of a period, drawn across
// the window only. The large glass sloshes by swapping these small paths: a
// changed path repaints its own few pixels, where sliding the whole wave
// would repaint the width of the glass. Each is computed once, when first
// needed, and shared by every glass.
export function surfaceAt(step: number): Surface {
  const k = ((step % sloshSteps) + sloshSteps) % sloshSteps;
  let surface = surfaces[k];
  if (!surface) {
    const edge = waveLine(fullHeight, 24, 96, (k * wavePeriod) / sloshSteps);
    const below = fullHeight + 3;
    surface = surfaces[k] = { edge, band: `${edge} L96 ${below} L24 ${below} Z` };
  }
  return surface;
}

// Computed once: every glass and instrument shows its level by moving this
// one path down by (height - 66).
export const fullWave: Wave = surfaceWave(fullHeight);

// The surface of a small instrument for a level in percent.
export function instrumentHeight(level: number): number {
  if (!(level > 0)) return emptyHeight;
  return 94 - 0.68 * Math.min(100, level);
}

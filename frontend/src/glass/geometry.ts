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

export const wavePeriod = 72;

export interface Wave {
  edge: string;
  liquid: string;
}

// The liquid's surface at height h: two sines whose sum repeats every 72
// units, drawn 72 units past both sides of the window so it can slide one
// period without showing an end.
export function surfaceWave(h: number): Wave {
  const points: string[] = [];
  for (let x = -48; x <= 168; x += 3) {
    const theta = (2 * Math.PI * x) / wavePeriod;
    const y = h + 1.1 * Math.sin(theta) + 0.6 * Math.sin(2 * theta + 1.3);
    points.push(`${x} ${y.toFixed(2)}`);
  }
  const edge = `M${points.join(" L")}`;
  return { edge, liquid: `${edge} L168 100 L-48 100 Z` };
}

// Computed once: every glass and instrument shows its level by moving this
// one path down by (height - 66).
export const fullWave: Wave = surfaceWave(fullHeight);

// The surface of a small instrument for a level in percent.
export function instrumentHeight(level: number): number {
  if (!(level > 0)) return emptyHeight;
  return 94 - 0.68 * Math.min(100, level);
}

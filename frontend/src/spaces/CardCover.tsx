import { Instrument } from "../glass/Instrument";
import { coverOf, type CoverModel } from "./cover";
import type { Headline } from "./records";
import styles from "./Spaces.module.css";

const f = (v: number) => v.toFixed(2);

// The sweep dial: a value v sits at 135° + 270°·v around (50, 54).
const sweepCentre = { x: 50, y: 54 };

function onArc(v: number, radius: number): [number, number] {
  const angle = ((135 + 270 * v) * Math.PI) / 180;
  return [sweepCentre.x + radius * Math.cos(angle), sweepCentre.y + radius * Math.sin(angle)];
}

export function arcPoints(v: number, radius = 38): string {
  const n = Math.max(1, Math.ceil((270 * v) / 3));
  const points: string[] = [];
  for (let k = 0; k <= n; k++) {
    const [x, y] = onArc((v * k) / n, radius);
    points.push(`${f(x)},${f(y)}`);
  }
  return points.join(" ");
}

function Sweep({ cover }: { cover: Extract<CoverModel, { kind: "sweep" }> }) {
  const needle = cover.at === null ? null : onArc(cover.at, 28);
  return (
    <>
      <polyline className={styles.track} points={arcPoints(1)} strokeWidth={7} fill="none" />
      {cover.at !== null && (
        <polyline className={styles.reading} points={arcPoints(cover.at)} strokeWidth={7} fill="none" />
      )}
      {cover.limits.map((limit, i) => {
        const [x1, y1] = onArc(limit, 31);
        const [x2, y2] = onArc(limit, 45);
        return <line key={i} className={styles.limit} x1={f(x1)} y1={f(y1)} x2={f(x2)} y2={f(y2)} />;
      })}
      {needle && <line className={styles.needle} x1="50" y1="54" x2={f(needle[0])} y2={f(needle[1])} />}
      <circle className={styles.hub} cx="50" cy="54" r="5" />
      <circle className={styles.hubHole} cx="50" cy="54" r="2" />
    </>
  );
}

function Deviation({ cover }: { cover: Extract<CoverModel, { kind: "deviation" }> }) {
  const y = (v: number) => 50 - 34 * v;
  return (
    <>
      <rect className={styles.wash} x="8" y="12" width="84" height="76" rx="6" />
      {cover.limits.map((limit, i) => (
        <line key={i} className={styles.dashed} x1="2" x2="98" y1={f(y(limit))} y2={f(y(limit))} />
      ))}
      {cover.at !== null && (
        <rect
          className={styles.fill}
          x="24"
          width="52"
          y={f(Math.min(y(cover.at), 50))}
          height={f(Math.max(1, Math.abs(50 - y(cover.at))))}
          rx="3"
        />
      )}
      <line className={styles.setpoint} x1="8" x2="92" y1="50" y2="50" />
    </>
  );
}

function Bank({ cover, named }: { cover: Extract<CoverModel, { kind: "bank" }>; named: boolean }) {
  const n = Math.max(1, cover.bars.length);
  const withNames = named && n <= 3;
  const few = n <= 3;
  const gap = few ? 12 : 4;
  const width = few ? 24 : (96 - 4 * (n - 1)) / n;
  const left = (100 - (n * width + (n - 1) * gap)) / 2;
  const base = withNames ? 80 : 92;
  const full = withNames ? 64 : 80;
  const corner = Math.min(3, width / 3);
  return (
    <>
      {cover.bars.map((bar, i) => {
        const x = left + i * (width + gap);
        const height = Math.max(2, (bar.at ?? 0) * full);
        return (
          <g key={i}>
            <rect className={styles.slot} x={f(x)} y={f(base - full)} width={f(width)} height={f(full)} rx={f(corner)} />
            {bar.at !== null && (
              <rect className={styles.fill} x={f(x)} y={f(base - height)} width={f(width)} height={f(height)} rx={f(corner)} />
            )}
            {withNames && (
              <text className={styles.barName} x={f(x + width / 2)} y={f(base + 12)} textAnchor="middle">
                {bar.name}
              </text>
            )}
          </g>
        );
      })}
      <line className={styles.base} x1="2" x2="98" y1={base} y2={base} />
      {cover.limits.map((limit, i) => (
        <line key={i} className={styles.dashed} x1="0" x2="100" y1={f(base - limit * full)} y2={f(base - limit * full)} />
      ))}
    </>
  );
}

// Runs of points without gaps, each point with its index.
function runs(points: readonly (number | null)[]): { i: number; v: number }[][] {
  const out: { i: number; v: number }[][] = [];
  let run: { i: number; v: number }[] = [];
  points.forEach((v, i) => {
    if (v === null) {
      if (run.length > 0) out.push(run);
      run = [];
    } else run.push({ i, v });
  });
  if (run.length > 0) out.push(run);
  return out;
}

function Trace({ cover }: { cover: Extract<CoverModel, { kind: "trace" }> }) {
  const y = (v: number) => 88 - 76 * v;
  const xOf = (count: number) => (i: number) => (count <= 1 ? 2 : 2 + (96 * cover.until * i) / (count - 1));
  const line = (run: { i: number; v: number }[], x: (i: number) => number) =>
    run.map((p) => `${f(x(p.i))},${f(y(p.v))}`).join(" ");
  const x = xOf(cover.points.length);
  const dx = xOf(cover.dashed.length);
  const segments = runs(cover.points);
  const newest = segments.at(-1)?.at(-1);
  return (
    <>
      {[12, 50, 88].map((g) => (
        <line key={g} className={styles.grid} x1="0" x2="100" y1={g} y2={g} />
      ))}
      {cover.limits.map((limit, i) => (
        <line key={i} className={styles.dashed} x1="0" x2="100" y1={f(y(limit))} y2={f(y(limit))} />
      ))}
      {runs(cover.dashed)
        .filter((run) => run.length > 1)
        .map((run, i) => (
          <polyline key={i} className={styles.expected} points={line(run, dx)} fill="none" />
        ))}
      {segments.map((run, i) => (
        <g key={i}>
          <polygon
            className={styles.area}
            points={`${f(x(run[0].i))},88.00 ${line(run, x)} ${f(x(run[run.length - 1].i))},88.00`}
          />
          <polyline className={styles.traceLine} points={line(run, x)} fill="none" />
        </g>
      ))}
      {newest && <circle className={styles.newest} cx={f(x(newest.i))} cy={f(y(newest.v))} r="3.6" />}
    </>
  );
}

export interface CardCoverProps {
  headline: Headline | null | undefined;
  size: number;
  flange?: boolean;
  named?: boolean;
  quiet?: boolean;
}

export function CardCover({ headline, size, flange = false, named = false, quiet = false }: CardCoverProps) {
  const cover = coverOf(headline);
  if (cover.kind === "glass") {
    return <Instrument level={cover.level} lit={flange ? cover.lit : 0} flange={flange} quiet={quiet} size={size} />;
  }
  return (
    <svg
      className={`${styles.cover}${quiet ? ` ${styles.quiet}` : ""}`}
      data-kind={cover.kind}
      data-quiet={quiet}
      viewBox="0 0 100 100"
      width={size}
      height={size}
      overflow="visible"
      aria-hidden="true"
      focusable="false"
    >
      {cover.kind === "sweep" && <Sweep cover={cover} />}
      {cover.kind === "deviation" && <Deviation cover={cover} />}
      {cover.kind === "bank" && <Bank cover={cover} named={named} />}
      {cover.kind === "trace" && <Trace cover={cover} />}
    </svg>
  );
}

import { useId, type ReactNode, type Ref } from "react";
import { boltLit, bolts, fullWave, rimArcs } from "./geometry";
import styles from "./Glass.module.css";

// An id usable inside url(#…): React's ids carry characters that would need
// escaping there.
export function useSvgId(): string {
  return `g${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
}

interface FlangeProps {
  lit?: number;
  boltRef?: (k: number) => Ref<SVGCircleElement>;
}

// The knurled rim, the flange ring and its eight bolts. Bolts with a ref get
// their brightness from the glass's motion; the others are lit by `lit`.
export function Flange({ lit = 0, boltRef }: FlangeProps) {
  return (
    <>
      {rimArcs.map((arc, k) => (
        <path key={`r${k}`} className={styles.rim} d={arc.d} strokeDashoffset={arc.offset.toFixed(3)} />
      ))}
      <circle className={styles.flange} cx="60" cy="60" r="52" />
      {bolts.map((b, k) => (
        <circle key={`h${k}`} className={styles.hole} cx={b.x} cy={b.y} r="3.4" />
      ))}
      {bolts.map((b, k) =>
        boltRef ? (
          <circle key={`b${k}`} ref={boltRef(k)} className={styles.bolt} cx={b.x} cy={b.y} r="1.75" />
        ) : (
          boltLit(k, lit) && <circle key={`b${k}`} className={styles.bolt} cx={b.x} cy={b.y} r="1.75" />
        ),
      )}
    </>
  );
}

interface WindowProps {
  id: string;
  showMark: boolean;
  children: ReactNode;
}

// The window disc, clipped, with whatever liquid the caller puts in it.
export function GlassWindow({ id, showMark, children }: WindowProps) {
  return (
    <>
      <defs>
        <radialGradient id={`${id}-glass`} cx="36%" cy="28%" r="96%">
          <stop offset="0" className={styles.hi} />
          <stop offset="0.95" className={styles.lo} />
        </radialGradient>
        <clipPath id={`${id}-window`}>
          <circle cx="60" cy="60" r="34" />
        </clipPath>
      </defs>
      <g clipPath={`url(#${id}-window)`}>
        <circle cx="60" cy="60" r="34" fill={`url(#${id}-glass)`} />
        {showMark && <line className={styles.mark} x1="27" y1="66" x2="93" y2="66" />}
        {children}
        <circle className={styles.hairline} cx="60" cy="60" r="33.5" />
      </g>
      <path className={styles.glint} d="M40 44 A26 26 0 0 1 58 36" />
    </>
  );
}

export function WaveFill() {
  return <path className={styles.liquid} d={fullWave.liquid} />;
}

export function WaveEdge() {
  return <path className={styles.edge} d={fullWave.edge} />;
}

export { styles };

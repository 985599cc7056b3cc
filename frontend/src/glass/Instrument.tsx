import { fullHeight, instrumentHeight } from "./geometry";
import { Flange, GlassWindow, styles, useSvgId, WaveEdge, WaveFill } from "./parts";

export interface InstrumentProps {
  level: number;
  flange?: boolean;
  lit?: number;
  quiet?: boolean;
  size?: number;
}

// The small glass of cards, panels and the space page: a still reading,
// hidden from assistive technology (the reading is said in words beside it).
export function Instrument({ level, flange = false, lit = 0, quiet = false, size }: InstrumentProps) {
  const id = useSvgId();
  const height = instrumentHeight(level);
  return (
    <svg
      className={`${styles.instrument}${quiet ? ` ${styles.quiet}` : ""}`}
      viewBox={flange ? "0 0 120 120" : "26 26 68 68"}
      width={size}
      height={size}
      data-sized={size !== undefined}
      data-height={height.toFixed(2)}
      aria-hidden="true"
      focusable="false"
    >
      {flange && <Flange lit={lit} />}
      <GlassWindow id={id} showMark={height >= 88}>
        <svg y={(height - fullHeight).toFixed(2)} overflow="visible">
          <WaveFill />
          <rect className={styles.liquid} x="-48" y="99" width="216" height="81" />
          <WaveEdge />
        </svg>
      </GlassWindow>
      {!flange && <circle className={styles.innerRing} cx="60" cy="60" r="33.5" />}
    </svg>
  );
}

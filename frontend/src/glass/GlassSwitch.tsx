import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { Fill } from "../screens/connection/describe";
import { fullHeight } from "./geometry";
import { usePageVisible, useReducedMotion } from "../ui/live";
import { framePeriod, GlassMotion, type GlassFrame } from "./motion";
import { Flange, GlassWindow, styles, useSvgId, WaveEdge, WaveFill } from "./parts";

export interface GlassSwitchProps {
  fill: Fill;
  lit: number;
  label: string;
  checked: boolean | "mixed";
  disabled?: boolean;
  onToggle?: () => void;
}

interface Drawn {
  bolts: (SVGCircleElement | null)[];
  level: SVGSVGElement | null;
  surface: SVGSVGElement | null;
}

// Writes a frame straight into the drawing: the motion changes a handful of
// attributes a dozen times a second, which React need not see.
function draw(drawn: Drawn, frame: GlassFrame) {
  const set = (el: Element | null, name: string, value: string) => {
    if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
  };
  frame.bolts.forEach((o, k) => set(drawn.bolts[k], "opacity", o.toFixed(2)));
  set(drawn.level, "y", (frame.height - fullHeight).toFixed(2));
  set(drawn.surface, "x", (-frame.slosh).toFixed(2));
}

// The large glass: the connection's instrument and its switch. Levels and
// bolts move by nested positions and opacity only, never by transforms.
export function GlassSwitch({ fill, lit, label, checked, disabled, onToggle }: GlassSwitchProps) {
  const id = useSvgId();
  const visible = usePageVisible();
  const still = useReducedMotion();
  const drawn = useRef<Drawn>({ bolts: [], level: null, surface: null });
  const motion = useRef<{ still: boolean; glass: GlassMotion } | null>(null);

  useLayoutEffect(() => {
    const t = performance.now();
    if (!motion.current || motion.current.still !== still) {
      motion.current = { still, glass: new GlassMotion(fill, lit, t, still) };
    } else {
      motion.current.glass.aim(fill, lit, t);
    }
    draw(drawn.current, motion.current.glass.frame(t));
  }, [fill, lit, still]);

  useEffect(() => {
    if (!visible || !motion.current) return;
    const glass = motion.current.glass;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      const t = performance.now();
      draw(drawn.current, glass.frame(t));
      timer = glass.moving(t) ? setTimeout(tick, framePeriod) : undefined;
    };
    tick();
    return () => clearTimeout(timer);
  }, [visible, fill, lit, still]);

  const boltRef = useCallback(
    (k: number) => (el: SVGCircleElement | null) => {
      drawn.current.bolts[k] = el;
    },
    [],
  );

  return (
    <button
      type="button"
      role="switch"
      className={styles.glass}
      aria-checked={checked}
      aria-label={label}
      data-fill={fill}
      disabled={disabled}
      onClick={onToggle}
    >
      <svg viewBox="0 0 120 120" aria-hidden="true" focusable="false">
        <Flange boltRef={boltRef} />
        <GlassWindow id={id} showMark>
          <svg
            ref={(el) => {
              drawn.current.level = el;
            }}
            overflow="visible"
          >
            <rect className={styles.depth} x="24" y={fullHeight + 17} width="72" height={100 - fullHeight - 17} />
            <circle className={styles.drop} cx="47" cy="78" r="1.1" />
            <circle className={styles.drop} cx="66" cy="85" r="0.8" />
            <circle className={styles.drop} cx="74" cy="74" r="0.6" />
            <svg
              ref={(el) => {
                drawn.current.surface = el;
              }}
              overflow="visible"
            >
              <WaveFill />
              <WaveEdge />
            </svg>
          </svg>
        </GlassWindow>
      </svg>
    </button>
  );
}

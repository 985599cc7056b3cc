import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { Fill } from "../screens/connection/describe";
import { fullHeight, surfaceAt } from "./geometry";
import { usePageVisible, useReducedMotion } from "../ui/live";
import { GlassMotion, sloshStepAt, sloshStepsShown, type GlassFrame } from "./motion";
import { Flange, GlassWindow, styles, useSvgId } from "./parts";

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
  // One surface for each position the slosh takes, by its step.
  surfaces: Map<number, SVGGElement>;
  shown: number;
}

// Writes a frame straight into the drawing: the motion changes a handful of
// attributes a dozen times a second, which React need not see. A moving
// frame changes paint only (opacity and visibility): a changed shape or
// position would also ask the engine for a layout, which keeps its display
// refresh running between frames.
function draw(drawn: Drawn, frame: GlassFrame) {
  const set = (el: Element | null | undefined, name: string, value: string) => {
    if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
  };
  frame.bolts.forEach((o, k) => set(drawn.bolts[k], "fill-opacity", o.toFixed(2)));
  set(drawn.level, "y", (frame.height - fullHeight).toFixed(2));
  const shown = sloshStepAt(frame.slosh);
  if (shown !== drawn.shown) {
    set(drawn.surfaces.get(drawn.shown), "visibility", "hidden");
    set(drawn.surfaces.get(shown), "visibility", "visible");
    drawn.shown = shown;
  }
}

// The large glass: the connection's instrument and its switch. Bolts move by
// opacity, the slosh by showing one of its surfaces drawn in advance, and the
// level by a nested position, which changes only while the glass fills or
// empties. Only a thin band under the surface changes as it sloshes, over a
// still body of liquid, so each frame repaints a strip of the window.
export function GlassSwitch({ fill, lit, label, checked, disabled, onToggle }: GlassSwitchProps) {
  const id = useSvgId();
  const visible = usePageVisible();
  const still = useReducedMotion();
  const drawn = useRef<Drawn>({ bolts: [], level: null, surfaces: new Map(), shown: 0 });
  const motion = useRef<{ still: boolean; glass: GlassMotion } | null>(null);

  // A hidden page is not drawn into: the motion takes its new aim, and the
  // glass shows where it has got to once the page is seen again, before
  // that is painted.
  useLayoutEffect(() => {
    const t = performance.now();
    if (!motion.current || motion.current.still !== still) {
      motion.current = { still, glass: new GlassMotion(fill, lit, t, still) };
    } else {
      motion.current.glass.aim(fill, lit, t);
    }
    if (visible) draw(drawn.current, motion.current.glass.frame(t));
  }, [fill, lit, still, visible]);

  useEffect(() => {
    if (!visible || !motion.current) return;
    const glass = motion.current.glass;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      const t = performance.now();
      draw(drawn.current, glass.frame(t));
      const next = glass.nextFrameIn(t);
      timer = next === null ? undefined : setTimeout(tick, next);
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
            <rect className={styles.liquid} x="24" y={fullHeight + 2.5} width="72" height={100 - fullHeight - 2.5} />
            <rect className={styles.depth} x="24" y={fullHeight + 17} width="72" height={100 - fullHeight - 17} />
            <circle className={styles.drop} cx="47" cy="78" r="1.1" />
            <circle className={styles.drop} cx="66" cy="85" r="0.8" />
            <circle className={styles.drop} cx="74" cy="74" r="0.6" />
            {sloshStepsShown.map((step) => (
              <g
                key={step}
                ref={(el) => {
                  if (el) drawn.current.surfaces.set(step, el);
                  else drawn.current.surfaces.delete(step);
                }}
                visibility={step === 0 ? "visible" : "hidden"}
              >
                <path className={styles.liquid} d={surfaceAt(step).band} />
                <path className={styles.edge} d={surfaceAt(step).edge} />
              </g>
            ))}
          </svg>
        </GlassWindow>
      </svg>
    </button>
  );
}

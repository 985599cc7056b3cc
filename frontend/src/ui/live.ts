import { useMemo, useSyncExternalStore } from "react";

function visibleNow(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

function onVisibility(changed: () => void): () => void {
  document.addEventListener("visibilitychange", changed);
  return () => document.removeEventListener("visibilitychange", changed);
}

// Whether the page can be seen: timers and animations stop while it cannot.
export function usePageVisible(): boolean {
  return useSyncExternalStore(onVisibility, visibleNow);
}

const reduceQuery = "(prefers-reduced-motion: reduce)";

function reducedNow(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(reduceQuery).matches;
}

function onReducedMotion(changed: () => void): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(reduceQuery);
  query.addEventListener("change", changed);
  return () => query.removeEventListener("change", changed);
}

// The system's reduced-motion setting, followed while the page is open.
export function useReducedMotion(): boolean {
  return useSyncExternalStore(onReducedMotion, reducedNow);
}

// The time as `now` tells it, renewed every period while the page can be seen
// and at once when it can be seen again; no timer runs while it cannot.
function clockOf(now: () => number, period: number) {
  let time = now();
  return {
    read: () => time,
    subscribe: (changed: () => void): (() => void) => {
      let timer: ReturnType<typeof setInterval> | undefined;
      const tick = () => {
        time = now();
        changed();
      };
      const follow = () => {
        clearInterval(timer);
        timer = undefined;
        if (!visibleNow()) return;
        tick();
        timer = setInterval(tick, period);
      };
      follow();
      const off = onVisibility(follow);
      return () => {
        off();
        clearInterval(timer);
      };
    },
  };
}

export function useClock(now: () => number, period = 15000): number {
  const clock = useMemo(() => clockOf(now, period), [now, period]);
  return useSyncExternalStore(clock.subscribe, clock.read);
}

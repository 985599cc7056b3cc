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

// The page's look is two attributes of its root element, which its style
// sheets and its motion follow: data-scheme ("light" or "dark") and
// data-motion ("full" or "reduce"). The program decides them from the
// desktop's settings and hands them in before the page's first paint and on
// every change.
const schemeQuery = "(prefers-color-scheme: dark)";
const reduceQuery = "(prefers-reduced-motion: reduce)";

function query(media: string): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(media) : null;
}

// A page with no program behind it (a browser) takes its look from the
// browser's media queries, as they change. Returns what stops following.
export function followBrowserLook(root: HTMLElement = document.documentElement): () => void {
  if (root.dataset.scheme !== undefined) return () => {};
  const dark = query(schemeQuery);
  const reduce = query(reduceQuery);
  const apply = () => {
    root.dataset.scheme = dark?.matches ? "dark" : "light";
    root.dataset.motion = reduce?.matches ? "reduce" : "full";
  };
  apply();
  dark?.addEventListener("change", apply);
  reduce?.addEventListener("change", apply);
  return () => {
    dark?.removeEventListener("change", apply);
    reduce?.removeEventListener("change", apply);
  };
}

function reducedNow(): boolean {
  const motion = document.documentElement.dataset.motion;
  if (motion !== undefined) return motion === "reduce";
  return query(reduceQuery)?.matches ?? false;
}

function onReducedMotion(changed: () => void): () => void {
  const observer = new MutationObserver(changed);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-motion"] });
  const reduce = query(reduceQuery);
  reduce?.addEventListener("change", changed);
  return () => {
    observer.disconnect();
    reduce?.removeEventListener("change", changed);
  };
}

// Whether the page moves less, as its look says, followed while the page is open.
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

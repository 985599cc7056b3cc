import { useEffect, useState } from "react";

function visibleNow(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

// Whether the page can be seen: timers and animations stop while it cannot.
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(visibleNow);
  useEffect(() => {
    const changed = () => setVisible(visibleNow());
    document.addEventListener("visibilitychange", changed);
    changed();
    return () => document.removeEventListener("visibilitychange", changed);
  }, []);
  return visible;
}

const reduceQuery = "(prefers-reduced-motion: reduce)";

function reducedNow(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(reduceQuery).matches;
}

// The system's reduced-motion setting, followed while the page is open.
export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(reducedNow);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(reduceQuery);
    const changed = () => setReduced(query.matches);
    query.addEventListener("change", changed);
    changed();
    return () => query.removeEventListener("change", changed);
  }, []);
  return reduced;
}

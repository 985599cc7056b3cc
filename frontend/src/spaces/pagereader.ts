import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Api } from "../api";
import { couldNot } from "../bridge";
import type { SpaceRef } from "../types";
import { refKey } from "./model";
import { pickDashboard, openingGraceMs } from "./page";
import { everyRound, useUnitsChange, visible } from "./reader";
import type { Dashboard, DashboardAnswer, Space, SpaceAnswer, Trend } from "./records";

export const spacePeriod = 30_000;
export const trendPeriod = 60_000;
const quickRetry = 2_000;
const slowRetry = 10_000;
const noDashboardWait = 30_000;
const checkingAtLeast = 800;

function tried(outcome: string): boolean {
  return outcome === "unreachable" || outcome === "notConnected";
}

export interface SpaceReading {
  spaceAnswer: SpaceAnswer | null;
  space: Space | null;
  dashboardAnswer: DashboardAnswer | null;
  dashboard: Dashboard | null;
  readAt: number | null;
  behind: boolean;
  triedAt: number | null;
}

const nothingRead: SpaceReading = {
  spaceAnswer: null,
  space: null,
  dashboardAnswer: null,
  dashboard: null,
  readAt: null,
  behind: false,
  triedAt: null,
};

interface Loop {
  restart: () => void;
  forceSpace: () => void;
  choose: (id: string) => void;
}

const idle: Loop = { restart: () => {}, forceSpace: () => {}, choose: () => {} };

// Reads an open space and its chosen dashboard while the page can be seen:
// quickly while the portal has never answered, the space every 30 s and the
// dashboard at its own period once it has.
export function useSpaceReader(api: Api, target: SpaceRef, initialDashboard: string | null, unitsKey: string) {
  const [reading, setReading] = useState<SpaceReading>(nothingRead);
  const [connectedAt] = useState(() => Date.now());
  const [chosen, setChosen] = useState<string | null>(initialDashboard);
  const [checking, setChecking] = useState(false);
  const loop = useRef<Loop>(idle);
  const checkAsked = useRef<number | null>(null);
  const key = refKey(target);

  useEffect(() => {
    let ended = false;
    let running = false;
    let again = false;
    let generation = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let goodSpace: Space | null = null;
    let spaceReadAt = 0;
    let choice = initialDashboard;
    // Set after a dashboard's access ended and the space was read again at
    // once: a second such answer waits, so that a space whose dashboard stays
    // closed is not read in a tight loop.
    let endedAgain = false;
    const startedAt = Date.now();
    const readOnce = new Set<string>();
    const set = (change: (s: SpaceReading) => SpaceReading) => {
      if (!ended) setReading(change);
    };

    // One round: the delay before the next one, "stop" to plan none, or
    // "again" when the round was outdated while it waited.
    const step = async (mine: number): Promise<number | "stop" | "again"> => {
      const outdated = () => ended || mine !== generation;
      const now = Date.now();
      const retry = !goodSpace && now - startedAt < openingGraceMs ? quickRetry : slowRetry;
      if (!goodSpace || now - spaceReadAt >= spacePeriod) {
        const answer = await api.Spaces.Space(target).catch((error: unknown) => {
          if (!ended) couldNot("read a space", error);
          return null;
        });
        if (outdated()) return "again";
        if (!answer) return retry;
        spaceReadAt = Date.now();
        if (answer.outcome === "ok" && answer.space) goodSpace = answer.space;
        const at = spaceReadAt;
        set((s) => ({
          ...s,
          spaceAnswer: answer,
          space: answer.space ?? s.space,
          triedAt: tried(answer.outcome) ? at : s.triedAt,
        }));
        if (answer.outcome === "signIn") return "stop";
        if (answer.outcome === "accessEnded") {
          spaceReadAt = 0;
          return spacePeriod;
        }
        if (!goodSpace || (answer.outcome !== "ok" && answer.outcome !== "unreachable")) {
          spaceReadAt = 0;
          return tried(answer.outcome) ? retry : slowRetry;
        }
      }
      const id = pickDashboard(goodSpace, choice);
      if (!id) return noDashboardWait;
      const answer = await api.Spaces.Dashboard(target, id, !readOnce.has(id)).catch((error: unknown) => {
        if (!ended) couldNot("read a dashboard", error);
        return null;
      });
      if (outdated()) return "again";
      if (!answer) return slowRetry;
      const at = Date.now();
      if (answer.outcome === "ok" && answer.dashboard) {
        const dashboard = answer.dashboard;
        readOnce.add(id);
        endedAgain = false;
        set((s) => ({ ...s, dashboardAnswer: answer, dashboard, readAt: at, behind: false }));
        const period = dashboard.refreshSeconds;
        // A dashboard without a usable period is read like the space, never in
        // a tight loop.
        return typeof period === "number" && Number.isFinite(period) && period > 0 ? period * 1000 : spacePeriod;
      }
      set((s) => ({
        ...s,
        dashboardAnswer: answer,
        behind: answer.outcome === "unreachable" && s.dashboard !== null,
        triedAt: tried(answer.outcome) ? at : s.triedAt,
      }));
      if (answer.outcome === "signIn") return "stop";
      if (answer.outcome === "accessEnded") {
        spaceReadAt = 0;
        endedAgain = !endedAgain;
        return endedAgain ? 0 : spacePeriod;
      }
      endedAgain = false;
      return slowRetry;
    };

    const settleChecking = () => {
      const asked = checkAsked.current;
      if (asked === null) return;
      checkAsked.current = null;
      const wait = Math.max(0, asked + checkingAtLeast - Date.now());
      setTimeout(() => {
        if (!ended && checkAsked.current === null) setChecking(false);
      }, wait);
    };

    const round = async () => {
      if (ended || !visible()) return;
      if (running) {
        again = true;
        return;
      }
      running = true;
      const next = await step(generation);
      running = false;
      if (ended) return;
      settleChecking();
      if (again || next === "again") {
        again = false;
        plan(0);
      } else if (next !== "stop") plan(next);
    };
    const plan = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(() => void round(), ms);
    };
    const restart = () => {
      clearTimeout(timer);
      generation++;
      void round();
    };
    loop.current = {
      restart,
      forceSpace: () => {
        spaceReadAt = 0;
      },
      choose: (id) => {
        choice = id;
      },
    };
    void round();
    document.addEventListener("visibilitychange", restart);
    return () => {
      ended = true;
      loop.current = idle;
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", restart);
    };
    // The target is named by its key; the first choice only seeds the loop.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, key]);

  const choose = useCallback((id: string) => {
    setChosen(id);
    setReading((s) =>
      s.dashboard && s.dashboard.id !== id ? { ...s, dashboard: null, dashboardAnswer: null, readAt: null, behind: false } : s,
    );
    loop.current.choose(id);
    loop.current.restart();
  }, []);

  const reload = useCallback(() => {
    loop.current.forceSpace();
    checkAsked.current = Date.now();
    setChecking(true);
    loop.current.restart();
  }, []);

  useUnitsChange(unitsKey, reload);

  return { ...reading, connectedAt, chosen, checking, choose, reload };
}

interface TrendWork {
  id: string;
  range: string;
}

function trendWork(dashboard: Dashboard | null): TrendWork[] {
  return (dashboard?.panels ?? [])
    .filter((p) => p.hasTrend && (p.kind === "trend" || p.kind === "projection"))
    .map((p) => ({ id: p.id, range: p.kind === "trend" ? (p.trace?.range ?? "") : "" }));
}

const noTrends: ReadonlyMap<string, Trend> = new Map();

// Reads the trend series of the shown dashboard's trend and projection panels
// while the page can be seen: at once, every 60 s and on every return to view.
export function useTrendReader(
  api: Api,
  target: SpaceRef,
  dashboard: Dashboard | null,
  unitsKey: string,
): ReadonlyMap<string, Trend> {
  const dashboardId = dashboard?.id ?? "";
  const work = useMemo(() => trendWork(dashboard), [dashboard]);
  const workKey = JSON.stringify(work);
  const key = refKey(target);
  // The trends of the work they were read for: new work starts with none.
  const stamp = `${key}|${dashboardId}|${workKey}`;
  const [trends, setTrends] = useState<{ stamp: string; map: ReadonlyMap<string, Trend> }>({
    stamp: "",
    map: noTrends,
  });
  const round = useRef<() => void>(() => {});

  useEffect(() => {
    round.current = () => {};
    if (dashboardId === "" || work.length === 0) return;
    let live = true;
    const notFound = new Set<string>();
    const read = () => {
      if (!live || !visible()) return;
      for (const panel of work) {
        if (notFound.has(panel.id)) continue;
        api.Spaces.Trend(target, dashboardId, panel.id, panel.range).then(
          (answer) => {
            if (!live) return;
            if (answer.outcome === "notFound") notFound.add(panel.id);
            const trend = answer.trend;
            if (answer.outcome === "ok" && trend) {
              setTrends((s) => ({ stamp, map: new Map(s.stamp === stamp ? s.map : []).set(panel.id, trend) }));
            }
          },
          (error: unknown) => {
            if (live) couldNot("read a trend", error);
          },
        );
      }
    };
    round.current = read;
    const stop = everyRound(read, trendPeriod);
    return () => {
      live = false;
      round.current = () => {};
      stop();
    };
    // The work is named by the dashboard and its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, key, dashboardId, workKey]);

  useUnitsChange(unitsKey, () => round.current());

  return dashboardId !== "" && trends.stamp === stamp ? trends.map : noTrends;
}

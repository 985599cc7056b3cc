import { useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Api } from "../api";
import { usePreferences } from "../app/stores";
import { couldNot } from "../bridge";
import type { SpaceRef } from "../types";
import { refKey, refOf, type SpaceGroup } from "./model";
import type { SpaceAnswer } from "./records";

export const cardPeriod = 30_000;

const noAnswers: Map<string, SpaceAnswer> = new Map();

// Changes whenever readings would come back in other units or another
// language; "" until the units are known.
export function useUnitsKey(): string {
  const units = usePreferences((p) => p.units);
  const { i18n } = useTranslation();
  if (!units) return "";
  return `${units.choice.system}:${JSON.stringify(units.shown ?? {})}|${i18n.language}`;
}

export function visible(): boolean {
  return document.visibilityState !== "hidden";
}

// Runs a round at once, every period and on every change of visibility (the
// round itself does nothing while hidden); the answer stops it all.
export function everyRound(read: () => void, period: number): () => void {
  read();
  const timer = setInterval(read, period);
  document.addEventListener("visibilitychange", read);
  return () => {
    clearInterval(timer);
    document.removeEventListener("visibilitychange", read);
  };
}

// Calls `round` when the units key changes from one known value to another.
export function useUnitsChange(unitsKey: string, round: () => void): void {
  const last = useRef(unitsKey);
  const onChange = useEffectEvent(round);
  useEffect(() => {
    const before = last.current;
    last.current = unitsKey;
    if (before !== "" && unitsKey !== "" && before !== unitsKey) onChange();
  }, [unitsKey]);
}

// Reads the connected groups' spaces while the page can be seen: at once,
// every 30 s, on every return to view and on a change of units or language.
export function useCardReader(api: Api, groups: readonly SpaceGroup[], unitsKey: string): Map<string, SpaceAnswer> {
  const refs = useMemo(
    () => groups.filter((g) => g.state === "connected").flatMap((g) => g.spaces.map((s) => refOf(g.profile.id, s))),
    [groups],
  );
  const setKey = refs.map(refKey).join("\n");
  // The answers of the set they were read for: a new set starts with none.
  const [answers, setAnswers] = useState<{ set: string; map: Map<string, SpaceAnswer> }>(() => ({
    set: "",
    map: new Map(),
  }));
  const round = useRef<() => void>(() => {});

  useEffect(() => {
    round.current = () => {};
    if (setKey === "") return;
    const set: SpaceRef[] = refs;
    let live = true;
    const signIn = new Set<string>();
    const read = () => {
      if (!live || !visible()) return;
      for (const ref of set) {
        const key = refKey(ref);
        if (signIn.has(key)) continue;
        api.Spaces.Space(ref).then(
          (answer) => {
            if (!live) return;
            if (answer.outcome === "signIn") signIn.add(key);
            setAnswers((previous) => ({
              set: setKey,
              map: new Map(previous.set === setKey ? previous.map : []).set(key, answer),
            }));
          },
          (error: unknown) => {
            if (live) couldNot("read a space", error);
          },
        );
      }
    };
    round.current = read;
    const stop = everyRound(read, cardPeriod);
    return () => {
      live = false;
      round.current = () => {};
      stop();
    };
    // The set is named by its key; refs of the same key read the same spaces.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, setKey]);

  useUnitsChange(unitsKey, () => round.current());

  return answers.set === setKey ? answers.map : noAnswers;
}

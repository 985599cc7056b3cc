import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Api, EventName } from "../api";
import { couldNot } from "../bridge";

// A value read from a service, read again on events and when `key` changes.
// Only the answer of the latest reading is kept: an answer that arrives after
// a newer reading started, after the key moved on or after the screen went
// away is dropped.
export function useReading<T>(
  api: Api,
  read: (() => Promise<T>) | null,
  phrase: string,
  events: readonly EventName[],
  key: readonly unknown[],
  initial: T,
): [T, () => void, (value: T) => void] {
  const [value, setValue] = useState<T>(initial);
  const latest = useRef(0);
  const readRef = useRef(read);
  useLayoutEffect(() => {
    readRef.current = read;
  });
  const refresh = useCallback(() => {
    const reading = readRef.current;
    const mine = ++latest.current;
    if (!reading) return;
    reading().then(
      (answer) => {
        if (latest.current === mine) setValue(answer);
      },
      (error: unknown) => couldNot(phrase, error),
    );
  }, [phrase]);
  useEffect(() => {
    refresh();
    const readings = latest;
    return () => {
      readings.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, key);
  useEffect(() => {
    const offs = events.map((event) => api.on(event, refresh));
    return () => offs.forEach((off) => off());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, refresh, events.join(" ")]);
  // A value set by the frame (the answer of a change) also outdates readings
  // still under way.
  const set = useCallback((next: T) => {
    latest.current++;
    setValue(next);
  }, []);
  return [value, refresh, set];
}

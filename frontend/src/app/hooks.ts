import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { preferredLanguages, type Api, type EventName, type Events } from "../api";
import { couldNot } from "../bridge";
import type {
  Activity,
  Channel,
  DemoState,
  Language,
  Locks,
  Profile,
  SignInOptions,
  Status,
  UnitsView,
  Update,
} from "../types";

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

// A value the program pushes with its event and answers once at start. A
// pushed value is newer than any first answer that arrives after it.
function usePushed<E extends EventName, T extends Events[E]>(
  api: Api,
  event: E,
  read: () => Promise<T>,
  phrase: string,
  initial: T | null,
  take: (value: T) => void = () => {},
): T | null {
  const [value, setValue] = useState<T | null>(initial);
  const takeRef = useRef(take);
  useLayoutEffect(() => {
    takeRef.current = take;
  });
  useEffect(() => {
    let pushed = false;
    let gone = false;
    const off = api.on(event, (payload) => {
      pushed = true;
      takeRef.current(payload as T);
      setValue(payload as T);
    });
    read().then(
      (answer) => {
        if (pushed || gone) return;
        takeRef.current(answer);
        setValue(answer);
      },
      (error: unknown) => couldNot(phrase, error),
    );
    return () => {
      gone = true;
      off();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, event]);
  return value;
}

export interface Session {
  end: number;
  length: number;
}

// The session's length is measured from the moment the window first saw its
// end, so a new end (an extension) starts a full session again.
export function nextSession(previous: Session | null, status: Status, now: number): Session | null {
  if (status.state !== "connected" || !status.sessionExpiresAt) return null;
  const end = Date.parse(status.sessionExpiresAt);
  if (Number.isNaN(end)) return null;
  if (previous && previous.end === end) return previous;
  return { end, length: end - now };
}

export function useStatus(api: Api, clock: () => number): { status: Status | null; session: Session | null } {
  const [session, setSession] = useState<Session | null>(null);
  const status = usePushed(
    api,
    "tarnbrook:status",
    api.Connection.Status,
    "ask for the status",
    null,
    (s) => setSession((previous) => nextSession(previous, s, clock())),
  );
  return { status, session };
}

export function useActivity(api: Api): Activity {
  return (
    usePushed(api, "tarnbrook:activity", api.Connection.Activity, "ask what the app is doing", "") ?? ""
  );
}

export const noUpdate: Update = { version: "", enforced: false, installing: false };

export function useUpdate(api: Api): Update {
  return usePushed(api, "tarnbrook:update", api.Updates.Current, "ask about updates", noUpdate) ?? noUpdate;
}

const onPreferences = ["tarnbrook:preferences"] as const;
const onProfiles = ["tarnbrook:profiles"] as const;
const onDemo = ["tarnbrook:demo", "tarnbrook:profiles"] as const;
const none = [] as const;

export function useUnits(api: Api): UnitsView | null {
  return useReading<UnitsView | null>(api, api.Preferences.Units, "read the units", onPreferences, [api], null)[0];
}

export const noLocks: Locks = { profiles: false, server: false };

export function useProfiles(
  api: Api,
  server: string | undefined,
): { profiles: Profile[] | null; problem: string; locks: Locks } {
  const [list] = useReading(
    api,
    api.Profiles.List,
    "list the profiles",
    onProfiles,
    [api, server],
    { profiles: null, problem: "" },
  );
  const [locks] = useReading(api, api.Profiles.Locks, "ask what is locked", onProfiles, [api, server], noLocks);
  return { profiles: list.profiles, problem: list.problem, locks };
}

export function useSignInOptions(api: Api, profileId: string | null): SignInOptions | null {
  const read = profileId
    ? () => api.Profiles.SignInOptions(profileId).then((options) => ({ id: profileId, options }))
    : null;
  const [answer] = useReading<{ id: string; options: SignInOptions } | null>(
    api,
    read,
    "ask how the profile signs in",
    onPreferences,
    [api, profileId],
    null,
  );
  // Until the current profile's answer arrives there are no options: another
  // profile's are never shown for it.
  return answer && answer.id === profileId ? answer.options : null;
}

export const noDemo: DemoState = {
  profileId: "",
  active: false,
  role: null,
  endsAt: null,
  minutes: 0,
  ended: false,
};

export function useDemo(api: Api, state: string | undefined): DemoState {
  return useReading(api, api.Demo.State, "ask for the demo", onDemo, [api, state], noDemo)[0];
}

export const noChannel: Channel = { supported: false, releaseCandidates: false };

export function useChannel(api: Api, serviceVersion: string | undefined): [Channel, (c: Channel) => void] {
  const [channel, , set] = useReading(
    api,
    api.Updates.Channel,
    "ask for the update channel",
    none,
    [api, serviceVersion],
    noChannel,
  );
  return [channel, set];
}

export interface Languages {
  list: Language[];
  chosen: string;
  computer: string;
  nameOf: (code: string) => string;
}

export function useLanguages(api: Api): Languages {
  const [list] = useReading<Language[]>(api, api.Preferences.Languages, "list the languages", none, [api], []);
  const [prefs, rereadPrefs] = useReading(api, api.Preferences.Get, "read the preferences", onPreferences, [api], {});
  const [computer, rereadComputer] = useReading(
    api,
    () => api.Preferences.ComputerLanguage(preferredLanguages()),
    "ask for the computer's language",
    onPreferences,
    [api],
    "en",
  );
  useEffect(() => {
    const changed = () => {
      rereadPrefs();
      rereadComputer();
    };
    window.addEventListener("languagechange", changed);
    return () => window.removeEventListener("languagechange", changed);
  }, [rereadPrefs, rereadComputer]);
  const nameOf = useCallback(
    (code: string) => (list ?? []).find((l) => l.code === code)?.name ?? code,
    [list],
  );
  return { list: list ?? [], chosen: prefs.language ?? "", computer, nameOf };
}

export function useKeepInMenuBar(api: Api): boolean {
  const [prefs] = useReading(api, api.Preferences.Get, "read the preferences", onPreferences, [api], {});
  return !prefs.quitOnClose;
}

import { createStore } from "zustand/vanilla";
import type { Api } from "../api";
import { couldNot } from "../bridge";
import type { Channel, Problem, Release, Update, Versions } from "../types";
import { readReleaseNotes, type NotesReading } from "../app/notes";
import type { ConnectionState } from "./connection";
import { followStatus, latestReading, pushedValue } from "./reading";

export const noUpdate: Update = { version: "", enforced: false, installing: false };
export const noChannel: Channel = { supported: false, releaseCandidates: false };

// What the last update brought: the newest release's notes and those before.
export interface UpdatedNotes {
  from: string;
  releases: Release[];
}

export interface UpdatesState {
  update: Update;
  checking: boolean;
  checkedAt: number | null;
  channel: Channel;
  versions: Versions | null;
  updated: UpdatedNotes | null;
  updatedShowing: boolean;
  // The release notes the settings pages show, of the range and the try
  // they were read for, kept until the range changes.
  notes: { key: string; retries: number; read: NotesReading } | null;
  notesRetries: number;
}

// The offered version: an update that is not installing yet.
export function offeredVersion(update: Update): string {
  return update.version !== "" && !update.installing ? update.version : "";
}

const quietPeriod = 60000;

// The update offer the program pushes, the checks asked for it, the release
// channel (read again when the service's version changes), the versions and
// what the last update brought.
export function updatesConcern(
  api: Api,
  clock: () => number,
  connection: { getState(): ConnectionState; subscribe: (l: (s: ConnectionState) => void) => () => void },
) {
  const store = createStore<UpdatesState>()(() => ({
    update: noUpdate,
    checking: false,
    checkedAt: null,
    channel: noChannel,
    versions: null,
    updated: null,
    updatedShowing: false,
    notes: null,
    notesRetries: 0,
  }));
  const set = store.setState;
  const channel = latestReading();
  let lastSuccess: number | null = null;
  let running: Promise<Problem> | null = null;
  let notesStarted: { key: string; retries: number } | null = null;

  const actions = {
    // A running check is shared by every caller, and an unforced check within
    // a minute of the last successful one answers without asking the service.
    check: (forced: boolean): Promise<Problem> => {
      if (running) return running;
      if (!forced && lastSuccess !== null && clock() - lastSuccess < quietPeriod) return Promise.resolve("");
      set({ checking: true });
      const run = api.Updates.Check()
        .catch((error: unknown) => {
          couldNot("check for updates", error);
          return "updateCheckFailed";
        })
        .then((answer) => {
          if (answer === "") lastSuccess = clock();
          running = null;
          set({ checking: false, checkedAt: lastSuccess });
          return answer;
        });
      running = run;
      return run;
    },
    setReleaseCandidates: async (on: boolean): Promise<Problem> => {
      const answer = await api.Updates.SetReleaseCandidates(on);
      if (answer === "") {
        channel.drop();
        set({ channel: { supported: true, releaseCandidates: on } });
      }
      return answer;
    },
    closeUpdated: () => set({ updatedShowing: false }),
    // Reads the notes from `from` to `to` once for each range (named by
    // `key`) and each try; a newer range or try outdates an older reading.
    readNotes: (key: string, from: string, to: string) => {
      const retries = store.getState().notesRetries;
      if (notesStarted && notesStarted.key === key && notesStarted.retries === retries) return;
      const mine = { key, retries };
      notesStarted = mine;
      void readReleaseNotes(api, from, to).then((read) => {
        if (notesStarted === mine) set({ notes: { key, retries, read } });
      });
    },
    retryNotes: () => set((s) => ({ notesRetries: s.notesRetries + 1 })),
  };

  function start(): () => void {
    let gone = false;
    void (async () => {
      let range;
      try {
        range = await api.ReleaseNotes.TakeUpdated();
      } catch (error) {
        couldNot("ask what the update brought", error);
        return;
      }
      if (gone || range.to === "") return;
      const notes = await readReleaseNotes(api, range.from, range.to);
      if (gone || notes.state !== "read" || !notes.releases[0]?.notes) return;
      set({ updated: { from: range.from, releases: notes.releases }, updatedShowing: true });
    })();
    api.About.Versions().then(
      (versions) => !gone && set({ versions }),
      (error: unknown) => couldNot("ask for the version", error),
    );
    const offs = [
      pushedValue((h) => api.on("tarnbrook:update", h), api.Updates.Current, "ask about updates", (update) =>
        set({ update }),
      ),
      followStatus(
        connection,
        (s) => s.serviceVersion,
        () => channel.read(api.Updates.Channel, "ask for the update channel", (c) => set({ channel: c })),
      ),
    ];
    return () => {
      gone = true;
      offs.forEach((off) => off());
      channel.drop();
    };
  }

  return { store, actions, start };
}

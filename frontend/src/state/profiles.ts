import { createStore } from "zustand/vanilla";
import type { Api } from "../api";
import type { Locks, Profile, SignInOptions } from "../types";
import type { ConnectionState } from "./connection";
import { follow, followStatus, latestReading } from "./reading";

export const noLocks: Locks = { profiles: false, server: false };

export interface ProfilesState {
  profiles: Profile[] | null;
  problem: string;
  locks: Locks;
  // The sign-in options of the profile they were read for.
  signIn: { id: string; options: SignInOptions } | null;
}

export const activeOf = (s: ProfilesState): Profile | undefined => s.profiles?.find((p) => p.active);

// Until the active profile's own answer arrives there are no options:
// another profile's are never shown for it.
export function signInOptionsOf(s: ProfilesState): SignInOptions | null {
  const active = activeOf(s);
  return s.signIn && active && s.signIn.id === active.id ? s.signIn.options : null;
}

// The computer's profiles and what the organisation locks, read again on the
// program's profiles event and whenever the status names another server.
export function profilesConcern(api: Api, connection: { getState(): ConnectionState; subscribe: (l: (s: ConnectionState) => void) => () => void }) {
  const store = createStore<ProfilesState>()(() => ({
    profiles: null,
    problem: "",
    locks: noLocks,
    signIn: null,
  }));
  const set = store.setState;
  const list = latestReading();
  const locks = latestReading();
  const options = latestReading();

  const read = () => {
    list.read(api.Profiles.List, "list the profiles", (l) => set({ profiles: l.profiles, problem: l.problem }));
    locks.read(api.Profiles.Locks, "ask what is locked", (l) => set({ locks: l }));
  };
  const readOptions = () => {
    const active = activeOf(store.getState());
    if (!active || active.server === "") {
      options.drop();
      return;
    }
    const id = active.id;
    options.read(
      () => api.Profiles.SignInOptions(id),
      "ask how the profile signs in",
      (o) => set({ signIn: { id, options: o } }),
    );
  };

  function start(): () => void {
    const offs = [
      api.on("tarnbrook:profiles", read),
      followStatus(connection, (s) => s.server, read),
      api.on("tarnbrook:preferences", readOptions),
      follow(store, (s) => {
        const active = activeOf(s);
        return active && active.server !== "" ? active.id : null;
      }, readOptions),
    ];
    return () => {
      offs.forEach((off) => off());
      list.drop();
      locks.drop();
      options.drop();
    };
  }

  return { store, start };
}

import { createStore } from "zustand/vanilla";
import { preferredLanguages, type Api } from "../api";
import { couldNot } from "../bridge";
import type { Language, OpenAtLogin, Preferences, UnitsView } from "../types";
import { latestReading } from "./reading";

export interface PreferencesState {
  languages: Language[];
  preferences: Preferences;
  computerLanguage: string;
  units: UnitsView | null;
  openAtLogin: OpenAtLogin;
}

export function languageName(s: PreferencesState, code: string): string {
  return s.languages.find((l) => l.code === code)?.name ?? code;
}

// The program's preferences, read again on its preferences event (and the
// language also when the browser's languages change), with the languages
// offered and the computer's open-at-login item.
export function preferencesConcern(api: Api) {
  const store = createStore<PreferencesState>()(() => ({
    languages: [],
    preferences: {},
    computerLanguage: "en",
    units: null,
    openAtLogin: { supported: false, on: false },
  }));
  const set = store.setState;
  const preferences = latestReading();
  const computer = latestReading();
  const units = latestReading();

  const readLanguage = () => {
    preferences.read(api.Preferences.Get, "read the preferences", (p) => set({ preferences: p }));
    computer.read(
      () => api.Preferences.ComputerLanguage(preferredLanguages()),
      "ask for the computer's language",
      (code) => set({ computerLanguage: code }),
    );
  };
  const readAll = () => {
    readLanguage();
    units.read(api.Preferences.Units, "read the units", (u) => set({ units: u }));
  };

  const actions = {
    setOpenAtLogin: async (on: boolean) => {
      try {
        set({ openAtLogin: await api.Computer.SetOpenAtLogin(on) });
      } catch (error) {
        couldNot("set open at login", error);
      }
    },
  };

  function start(): () => void {
    let gone = false;
    api.Preferences.Languages().then(
      (languages) => !gone && set({ languages }),
      (error: unknown) => couldNot("list the languages", error),
    );
    api.Computer.GetOpenAtLogin().then(
      (openAtLogin) => !gone && set({ openAtLogin }),
      (error: unknown) => couldNot("read open at login", error),
    );
    readAll();
    const off = api.on("tarnbrook:preferences", readAll);
    window.addEventListener("languagechange", readLanguage);
    return () => {
      gone = true;
      off();
      window.removeEventListener("languagechange", readLanguage);
      preferences.drop();
      computer.drop();
      units.drop();
    };
  }

  return { store, actions, start };
}

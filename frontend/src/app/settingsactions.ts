import { useCallback, useMemo } from "react";
import type { Api } from "../api";
import { couldNot } from "../bridge";
import type { Channel, OpenAtLogin, Problem, SignInLink } from "../types";

interface FromFrame {
  copySignInLink: () => Promise<SignInLink>;
  check: (forced: boolean) => Promise<Problem>;
  setOpenAtLogin: (state: OpenAtLogin) => void;
  setChannel: (channel: Channel) => void;
  changeRole: () => void;
}

// The settings pages' actions. Those with a phrase report their own failure;
// the others hand the answer, or the failure, to the page.
export function useSettingsActions(api: Api, frame: FromFrame) {
  const { copySignInLink, check, setOpenAtLogin, setChannel, changeRole } = frame;
  const reported = useCallback(
    <T>(call: () => Promise<T>, phrase: string, then: (answer: T) => void = () => {}) =>
      async () => {
        try {
          then(await call());
        } catch (error) {
          couldNot(phrase, error);
        }
      },
    [],
  );
  return useMemo(
    () => ({
      signOut: () => api.Connection.SignOut(),
      switchProfile: (id: string) => api.Profiles.Switch(id),
      addProfile: (name: string, server: string) => api.Profiles.Add(name, server),
      removeProfile: (id: string) => api.Profiles.Remove(id),
      setServer: (server: string) => api.Profiles.SetServer(server),
      setSignInMethod: (id: string, method: string) => api.Profiles.SetSignInMethod(id, method),
      copySignInLink,
      setOpenAtLogin: (on: boolean) =>
        reported(() => api.Computer.SetOpenAtLogin(on), "set open at login", setOpenAtLogin)(),
      setKeepInMenuBar: (keep: boolean) =>
        reported(() => api.Preferences.SetQuitOnClose(!keep), "set keep in the menu bar")(),
      setLanguage: (code: string) => reported(() => api.Preferences.SetLanguage(code), "set the language")(),
      setUnitsSystem: (system: string) =>
        reported(() => api.Preferences.SetUnitsSystem(system), "set the units")(),
      setUnit: (quantity: string, unit: string) =>
        reported(() => api.Preferences.SetUnit(quantity, unit), "set a unit")(),
      openDocumentation: reported(api.About.OpenDocumentation, "open the documentation"),
      openPrivacy: reported(api.About.OpenPrivacy, "open the privacy policy"),
      installUpdate: () => api.Updates.Install(),
      checkForUpdate: (forced: boolean) => check(forced),
      downloadUpdate: reported(api.Updates.OpenDownloadPage, "open the download page"),
      setReleaseCandidates: async (on: boolean) => {
        const answer = await api.Updates.SetReleaseCandidates(on);
        if (answer === "") setChannel({ supported: true, releaseCandidates: on });
        return answer;
      },
      openDownloads: reported(api.ReleaseNotes.OpenDownloads, "open the downloads page"),
      openNotesLink: (url: string) =>
        void reported(() => api.ReleaseNotes.OpenLink(url), "open a link in the release notes")(),
      changeRole,
    }),
    [api, reported, copySignInLink, check, setOpenAtLogin, setChannel, changeRole],
  );
}

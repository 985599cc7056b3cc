import { useMemo } from "react";
import { couldNot } from "../bridge";
import { useStores } from "./stores";

export type SettingsActions = ReturnType<typeof useSettingsActions>;

// The settings pages' actions. Those with a phrase report their own failure;
// the others hand the answer, or the failure, to the page.
export function useSettingsActions() {
  const stores = useStores();
  return useMemo(() => {
    const { api, connection, updates, preferences } = stores;
    const reported =
      <T>(call: () => Promise<T>, phrase: string) =>
      async (): Promise<void> => {
        try {
          await call();
        } catch (error) {
          couldNot(phrase, error);
        }
      };
    return {
      signOut: () => api.Connection.SignOut(),
      switchProfile: (id: string) => api.Profiles.Switch(id),
      addProfile: (name: string, server: string) => api.Profiles.Add(name, server),
      removeProfile: (id: string) => api.Profiles.Remove(id),
      setServer: (server: string) => api.Profiles.SetServer(server),
      setSignInMethod: (id: string, method: string) => api.Profiles.SetSignInMethod(id, method),
      copySignInLink: connection.actions.copySignInLink,
      setOpenAtLogin: preferences.actions.setOpenAtLogin,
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
      checkForUpdate: updates.actions.check,
      downloadUpdate: reported(api.Updates.OpenDownloadPage, "open the download page"),
      setReleaseCandidates: updates.actions.setReleaseCandidates,
      openDownloads: reported(api.ReleaseNotes.OpenDownloads, "open the downloads page"),
      openNotesLink: (url: string) =>
        void reported(() => api.ReleaseNotes.OpenLink(url), "open a link in the release notes")(),
      changeRole: () => stores.actions.openRolePicker(false),
    };
  }, [stores]);
}

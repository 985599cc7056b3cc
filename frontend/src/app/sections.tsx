import { use, type ComponentType, type ReactNode } from "react";
import type { FirstRunProps } from "../screens/firstrun/FirstRun";
import type { RoleChooserProps } from "../screens/firstrun/RoleChooser";
import type { Screen } from "./frame";

// A screen whose code is a script of its own, fetched the first time it is
// needed: the script the window waits for at start carries the frame and the
// connection screen, and the interpreter the page runs in parses and runs the
// rest only once it is shown.
export interface Deferred<P extends object> {
  (props: P): ReactNode;
  // Resolves once the screen can render at once.
  load(): Promise<void>;
}

function deferred<P extends object>(importScreen: () => Promise<ComponentType<P>>): Deferred<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<void> | undefined;
  const load = () =>
    (loading ??= importScreen().then(
      (component) => {
        loaded = component;
      },
      (error: unknown) => {
        // The next render asks again rather than keeping the failure.
        loading = undefined;
        throw error;
      },
    ));
  function Shown(props: P) {
    if (!loaded) use(load());
    const Loaded = loaded as ComponentType<P>;
    return <Loaded {...props} />;
  }
  Shown.load = load;
  return Shown;
}

export const SettingsPages = deferred(() => import("../settings/SettingsPages").then((m) => m.SettingsPages));
export const SpacesSection = deferred(() => import("../spaces/SpacesSection").then((m) => m.SpacesSection));
export const FirstRun = deferred<FirstRunProps>(() => import("../screens/firstrun/FirstRun").then((m) => m.FirstRun));
export const RoleChooser = deferred<RoleChooserProps>(() =>
  import("../screens/firstrun/RoleChooser").then((m) => m.RoleChooser),
);

const byScreen: Partial<Record<Screen, Deferred<never>>> = {
  settings: SettingsPages,
  spaces: SpacesSection,
  firstRun: FirstRun,
  rolePicker: RoleChooser,
};

// The screen's script, so that the frame that first shows it is whole.
export function loadScreen(screen: Screen): Promise<void> {
  return byScreen[screen]?.load() ?? Promise.resolve();
}

// Every deferred screen's script, for the page's tests, which choose
// screens without waiting for them.
export function loadAllScreens(): Promise<void> {
  return Promise.all(Object.values(byScreen).map((screen) => screen.load())).then(() => undefined);
}

import { act, useLayoutEffect, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import type { Resource } from "i18next";
import { I18nextProvider } from "react-i18next";
import { waitFor } from "@testing-library/react";
import { ScreenReport } from "../app/App";
import { screenOf, type Stores } from "../app/frame";
import { useSettingsActions, type SettingsActions } from "../app/settingsactions";
import { StoresProvider, useStores } from "../app/stores";
import { BridgeContext, type Bridge } from "../bridge";
import { ExtensionWatch } from "../screens/connection/ConnectionSection";
import { createI18n } from "../i18n";
import { testCatalogues } from "./catalogue";

// Hides or shows the page again, as the window's visibility changes would.
export async function setHidden(hidden: boolean): Promise<void> {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  await act(async () => document.dispatchEvent(new Event("visibilitychange")));
}

// The first element under `root` that matches `selector`, once one shows.
export function findSelector<E extends Element = HTMLElement>(root: ParentNode, selector: string): Promise<E> {
  return waitFor(() => {
    const found = root.querySelector<E>(selector);
    if (!found) throw new Error(`nothing shows as ${selector}`);
    return found;
  });
}

// Renders `node` with the bridge and the catalogues inside `await act(...)`,
// which returns only after a task has passed: the answers a fake bridge gives
// at once are handled by then. Tests on a fake clock, where Testing Library's
// waits cannot run, count on that; the others wait for what shows.
export async function mount(bridge: Bridge, node: ReactNode, language = "en", resources: Resource = testCatalogues) {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  const i18n = createI18n(resources, language);
  await act(async () => {
    root.render(
      <I18nextProvider i18n={i18n}>
        <BridgeContext.Provider value={bridge}>{node}</BridgeContext.Provider>
      </I18nextProvider>,
    );
  });
  return {
    container,
    i18n,
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

// The page's stores, started as the window starts them, with the frame's
// screen report and extension watch, and `node` inside them.
export async function mountStores(
  bridge: Bridge,
  node: ReactNode = null,
  options: { now?: () => number; resources?: Resource } = {},
) {
  const seen: { stores: Stores | null; settings: SettingsActions | null } = { stores: null, settings: null };
  function Probe() {
    const stores = useStores();
    const settings = useSettingsActions();
    useLayoutEffect(() => {
      seen.stores = stores;
      seen.settings = settings;
    });
    return null;
  }
  const mounted = await mount(
    bridge,
    <StoresProvider now={options.now}>
      <Probe />
      <ScreenReport />
      <ExtensionWatch />
      {node}
    </StoresProvider>,
    "en",
    options.resources ?? testCatalogues,
  );
  const stores = (): Stores => {
    if (!seen.stores) throw new Error("the stores did not start");
    return seen.stores;
  };
  return {
    ...mounted,
    get stores() {
      return stores();
    },
    // Each concern's state as it is now.
    connection: () => stores().connection.store.getState(),
    profiles: () => stores().profiles.store.getState(),
    demo: () => stores().demo.store.getState(),
    updates: () => stores().updates.store.getState(),
    preferences: () => stores().preferences.store.getState(),
    spaces: () => stores().spaces.getState(),
    frame: () => stores().frame.getState(),
    screen: () => screenOf(stores()),
    settings: () => seen.settings!,
    get actions() {
      return { ...stores().connection.actions, ...stores().actions };
    },
    async act(step: () => unknown) {
      await act(async () => {
        await step();
      });
    },
  };
}

export class Clock {
  constructor(public time = Date.parse("2026-01-01T10:00:00Z")) {}
  now = () => this.time;
}

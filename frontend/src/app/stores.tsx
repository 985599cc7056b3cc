import { createContext, useCallback, useContext, useLayoutEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { useStore } from "zustand";
import { useApi } from "../api";
import type { DemoState } from "../types";
import type { ConnectionState } from "../state/connection";
import type { PreferencesState } from "../state/preferences";
import { activeOf, type ProfilesState } from "../state/profiles";
import type { UpdatesState } from "../state/updates";
import { useClock } from "../ui/live";
import { createStores, screenOf, type FrameState, type Screen, type SpacesState, type Stores } from "./frame";

const StoresContext = createContext<Stores | null>(null);

// The page's stores for everything below, started before any screen's own
// effects run: the first screen report tells the window shell that the page
// hears its events, so they must be subscribed by then.
// Stores handed in are already running and stay so.
export function StoresProvider({
  now,
  stores: given,
  children,
}: {
  now?: () => number;
  stores?: Stores;
  children: ReactNode;
}) {
  const api = useApi();
  const [stores] = useState(() => given ?? createStores(api, now));
  useLayoutEffect(() => (given ? undefined : stores.start()), [stores, given]);
  return <StoresContext.Provider value={stores}>{children}</StoresContext.Provider>;
}

export function useStores(): Stores {
  const stores = useContext(StoresContext);
  if (!stores) throw new Error("the page has no stores");
  return stores;
}

// Each concern's state, of which a screen takes what it uses: it renders
// again only when that changes.
export const useConnection = <T,>(pick: (s: ConnectionState) => T): T => useStore(useStores().connection.store, pick);
export const useProfiles = <T,>(pick: (s: ProfilesState) => T): T => useStore(useStores().profiles.store, pick);
export const useDemo = <T,>(pick: (s: DemoState) => T): T => useStore(useStores().demo.store, pick);
export const useUpdates = <T,>(pick: (s: UpdatesState) => T): T => useStore(useStores().updates.store, pick);
export const usePreferences = <T,>(pick: (s: PreferencesState) => T): T =>
  useStore(useStores().preferences.store, pick);
export const useSpaces = <T,>(pick: (s: SpacesState) => T): T => useStore(useStores().spaces, pick);
export const useFrame = <T,>(pick: (s: FrameState) => T): T => useStore(useStores().frame, pick);

export const useActiveProfile = () => useProfiles(activeOf);

// The frame's clock: the time, renewed every 15 s while the page is seen.
export function useNow(): number {
  return useClock(useStores().clock);
}

export function useScreen(): Screen {
  const stores = useStores();
  const subscribe = useCallback(
    (changed: () => void) => {
      const offs = [
        stores.frame.subscribe(changed),
        stores.connection.store.subscribe(changed),
        stores.profiles.store.subscribe(changed),
        stores.demo.store.subscribe(changed),
      ];
      return () => offs.forEach((off) => off());
    },
    [stores],
  );
  return useSyncExternalStore(subscribe, () => screenOf(stores));
}

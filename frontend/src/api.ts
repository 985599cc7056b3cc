import { useMemo } from "react";
import { useBridge, type Bridge, type ShownScreen, type Unsubscribe } from "./bridge";
import type {
  Activity,
  AddProfile,
  AddSpaceAnswer,
  Channel,
  DemoRoles,
  DemoState,
  ExtendResult,
  Language,
  Locks,
  Notice,
  NotesView,
  OpenAtLogin,
  Pending,
  Preferences,
  Problem,
  ProfileList,
  SignInLink,
  SignInOptions,
  Status,
  UnitsView,
  Update,
  Updated,
  SpaceRef,
  Versions,
} from "./types";
import type {
  DashboardAnswer,
  DemoSpaceAnswer,
  Moved,
  TrendAnswer,
  ProfileSpaces,
  SignInAnswer,
  SpaceAnswer,
} from "./spaces/records";

// The events the program sends, with what each one carries.
export interface Events {
  "tarnbrook:status": Status;
  "tarnbrook:activity": Activity;
  "tarnbrook:update": Update;
  "tarnbrook:profiles": undefined;
  "tarnbrook:demo": undefined;
  "tarnbrook:preferences": undefined;
  "tarnbrook:link": undefined;
  "tarnbrook:demo-role": undefined;
  "tarnbrook:manage-profiles": undefined;
  "tarnbrook:open-update": undefined;
  "tarnbrook:spaces": undefined;
  "tarnbrook:space-moved": Moved;
}

export type EventName = keyof Events;

// The typed face of the bound services: screens call these, never the bridge.
export function makeApi(bridge: Bridge) {
  const call =
    <T, A extends unknown[] = []>(service: string, method: string) =>
    (...args: A): Promise<T> =>
      bridge.call(service, method, args) as Promise<T>;
  return {
    on<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Unsubscribe {
      return bridge.on(event, (payload) => handler(payload as Events[E]));
    },
    screen: {
      restored: (): unknown => bridge.restored ?? null,
      showing: (screen: ShownScreen) => bridge.showing?.(screen),
    },
    Connection: {
      Status: call<Status>("Connection", "Status"),
      Activity: call<Activity>("Connection", "Activity"),
      Connect: call<Problem>("Connection", "Connect"),
      ConnectWithBrowser: call<Problem>("Connection", "ConnectWithBrowser"),
      CopySignInLink: call<SignInLink>("Connection", "CopySignInLink"),
      Cancel: call<Problem>("Connection", "Cancel"),
      ExtendSession: call<ExtendResult>("Connection", "ExtendSession"),
      CancelExtend: call<void>("Connection", "CancelExtend"),
      Disconnect: call<Problem>("Connection", "Disconnect"),
      SignOut: call<Problem>("Connection", "SignOut"),
    },
    Demo: {
      State: call<DemoState>("Demo", "State"),
      Roles: call<DemoRoles>("Demo", "Roles"),
      ChooseRole: call<Problem, [string]>("Demo", "ChooseRole"),
    },
    Profiles: {
      List: call<ProfileList>("Profiles", "List"),
      Locks: call<Locks>("Profiles", "Locks"),
      Switch: call<Problem, [string]>("Profiles", "Switch"),
      Add: call<Problem, [string, string]>("Profiles", "Add"),
      Remove: call<Problem, [string]>("Profiles", "Remove"),
      SignInOptions: call<SignInOptions, [string]>("Profiles", "SignInOptions"),
      SetSignInMethod: call<Problem, [string, string]>("Profiles", "SetSignInMethod"),
      SetServer: call<Problem, [string]>("Profiles", "SetServer"),
      TakeLink: call<Pending>("Profiles", "TakeLink"),
      AcceptLink: call<Problem, [AddProfile]>("Profiles", "AcceptLink"),
    },
    Spaces: {
      Known: call<ProfileSpaces[] | null>("Spaces", "Known"),
      Add: call<AddSpaceAnswer, [string, string]>("Spaces", "Add"),
      Forget: call<boolean, [SpaceRef]>("Spaces", "Forget"),
      Space: call<SpaceAnswer, [SpaceRef]>("Spaces", "Space"),
      Dashboard: call<DashboardAnswer, [SpaceRef, string, boolean]>("Spaces", "Dashboard"),
      Trend: call<TrendAnswer, [SpaceRef, string, string, string]>("Spaces", "Trend"),
      SignIn: call<SignInAnswer, [SpaceRef, string]>("Spaces", "SignIn"),
      SignInCode: call<SignInAnswer, [SpaceRef, string]>("Spaces", "SignInCode"),
      OpenInBrowser: call<Problem, [SpaceRef, string]>("Spaces", "OpenInBrowser"),
      DemoSpace: call<DemoSpaceAnswer>("Spaces", "DemoSpace"),
    },
    Updates: {
      Current: call<Update>("Updates", "Current"),
      Check: call<Problem>("Updates", "Check"),
      Install: call<Problem>("Updates", "Install"),
      OpenDownloadPage: call<Problem>("Updates", "OpenDownloadPage"),
      Channel: call<Channel>("Updates", "Channel"),
      SetReleaseCandidates: call<Problem, [boolean]>("Updates", "SetReleaseCandidates"),
    },
    About: {
      Versions: call<Versions>("About", "Versions"),
      OpenDocumentation: call<Problem>("About", "OpenDocumentation"),
      OpenPrivacy: call<Problem>("About", "OpenPrivacy"),
    },
    Computer: {
      GetOpenAtLogin: call<OpenAtLogin>("Computer", "GetOpenAtLogin"),
      SetOpenAtLogin: call<OpenAtLogin, [boolean]>("Computer", "SetOpenAtLogin"),
    },
    Preferences: {
      Get: call<Preferences>("Preferences", "Get"),
      Languages: call<Language[]>("Preferences", "Languages"),
      Language: call<string, [string[]]>("Preferences", "Language"),
      ComputerLanguage: call<string, [string[]]>("Preferences", "ComputerLanguage"),
      SetQuitOnClose: call<void, [boolean]>("Preferences", "SetQuitOnClose"),
      SetLanguage: call<void, [string]>("Preferences", "SetLanguage"),
      Units: call<UnitsView>("Preferences", "Units"),
      SetUnitsSystem: call<void, [string]>("Preferences", "SetUnitsSystem"),
      SetUnit: call<void, [string, string]>("Preferences", "SetUnit"),
    },
    Licences: {
      List: call<Notice[] | null>("Licences", "List"),
    },
    ReleaseNotes: {
      Between: call<NotesView, [string, string]>("ReleaseNotes", "Between"),
      TakeUpdated: call<Updated>("ReleaseNotes", "TakeUpdated"),
      OpenDownloads: call<Problem>("ReleaseNotes", "OpenDownloads"),
      OpenLink: call<Problem, [string]>("ReleaseNotes", "OpenLink"),
    },
  };
}

export type Api = ReturnType<typeof makeApi>;

export function useApi(): Api {
  const bridge = useBridge();
  return useMemo(() => makeApi(bridge), [bridge]);
}

// The browser's preferred languages, copied in their order.
export function preferredLanguages(): string[] {
  return [...(navigator.languages ?? [navigator.language])];
}

import { useMemo } from "react";
import * as z from "zod/mini";
import { couldNot, useBridge, type Bridge, type ShownScreen, type Unsubscribe } from "./bridge";
import {
  Activity,
  AddProfile,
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
  SpaceRef,
  Status,
  UnitsView,
  Update,
  Updated,
  Versions,
} from "./types";
import {
  AddAnswer,
  DashboardAnswer,
  DemoSpaceAnswer,
  Moved,
  ProfileSpaces,
  SignInAnswer,
  SpaceAnswer,
  TrendAnswer,
} from "./spaces/records";

// The events the program sends: those that carry something, with its schema;
// the others only say that something changed.
const payloads = {
  "tarnbrook:status": Status,
  "tarnbrook:activity": Activity,
  "tarnbrook:update": Update,
  "tarnbrook:space-moved": Moved,
};
type Signal =
  | "tarnbrook:profiles"
  | "tarnbrook:demo"
  | "tarnbrook:preferences"
  | "tarnbrook:link"
  | "tarnbrook:demo-role"
  | "tarnbrook:manage-profiles"
  | "tarnbrook:open-update"
  | "tarnbrook:spaces";

type Payloads = typeof payloads;
export type Events = { [E in keyof Payloads]: z.infer<Payloads[E]> } & { [E in Signal]: undefined };
export type EventName = keyof Events;

// What did not match, by where it is and what was expected; never the value,
// which may be a name or an address.
function mismatch(what: string, error: z.core.$ZodError): Error {
  const where = error.issues.map((i) => `${i.path.join(".") || "(the whole)"}: ${i.message}`);
  return new Error(`${what} is malformed: ${where.join("; ")}`);
}

// An answer is used only once its schema accepts it; a malformed answer is a
// failed call, which every screen already handles.
export function checked<S extends z.ZodMiniType>(schema: S, what: string, value: unknown): z.infer<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw mismatch(what, result.error);
  return result.data;
}

const nothing = z.null();

// The typed face of the bound services: screens call these, never the bridge.
export function makeApi(bridge: Bridge) {
  const call =
    <S extends z.ZodMiniType, A extends unknown[] = []>(schema: S, service: string, method: string) =>
    (...args: A): Promise<z.infer<S>> =>
      bridge
        .call(service, method, args)
        .then((answer) => checked(schema, `the answer of ${service}.${method}`, answer));
  return {
    // A malformed payload is dropped with a line on the console.
    on<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Unsubscribe {
      const schema: z.ZodMiniType | undefined = (payloads as Partial<Record<EventName, z.ZodMiniType>>)[event];
      return bridge.on(event, (payload) => {
        if (!schema) return handler(undefined as Events[E]);
        let value: Events[E];
        try {
          value = checked(schema, `the payload of ${event}`, payload) as Events[E];
        } catch (error) {
          return couldNot(`take ${event}`, error);
        }
        handler(value);
      });
    },
    screen: {
      restored: (): unknown => bridge.restored ?? null,
      showing: (screen: ShownScreen) => bridge.showing?.(screen),
    },
    Connection: {
      Status: call(Status, "Connection", "Status"),
      Activity: call(Activity, "Connection", "Activity"),
      Connect: call(Problem, "Connection", "Connect"),
      ConnectWithBrowser: call(Problem, "Connection", "ConnectWithBrowser"),
      CopySignInLink: call(SignInLink, "Connection", "CopySignInLink"),
      Cancel: call(Problem, "Connection", "Cancel"),
      ExtendSession: call(ExtendResult, "Connection", "ExtendSession"),
      CancelExtend: call(nothing, "Connection", "CancelExtend"),
      Disconnect: call(Problem, "Connection", "Disconnect"),
      SignOut: call(Problem, "Connection", "SignOut"),
    },
    Demo: {
      State: call(DemoState, "Demo", "State"),
      Roles: call(DemoRoles, "Demo", "Roles"),
      ChooseRole: call<typeof Problem, [string]>(Problem, "Demo", "ChooseRole"),
    },
    Profiles: {
      List: call(ProfileList, "Profiles", "List"),
      Locks: call(Locks, "Profiles", "Locks"),
      Switch: call<typeof Problem, [string]>(Problem, "Profiles", "Switch"),
      Add: call<typeof Problem, [string, string]>(Problem, "Profiles", "Add"),
      Remove: call<typeof Problem, [string]>(Problem, "Profiles", "Remove"),
      SignInOptions: call<typeof SignInOptions, [string]>(SignInOptions, "Profiles", "SignInOptions"),
      SetSignInMethod: call<typeof Problem, [string, string]>(Problem, "Profiles", "SetSignInMethod"),
      SetServer: call<typeof Problem, [string]>(Problem, "Profiles", "SetServer"),
      TakeLink: call(Pending, "Profiles", "TakeLink"),
      AcceptLink: call<typeof Problem, [AddProfile]>(Problem, "Profiles", "AcceptLink"),
    },
    Spaces: {
      Known: call(z.nullable(z.array(ProfileSpaces)), "Spaces", "Known"),
      Add: call<typeof AddAnswer, [string, string]>(AddAnswer, "Spaces", "Add"),
      Forget: call<z.ZodMiniBoolean, [SpaceRef]>(z.boolean(), "Spaces", "Forget"),
      Space: call<typeof SpaceAnswer, [SpaceRef]>(SpaceAnswer, "Spaces", "Space"),
      Dashboard: call<typeof DashboardAnswer, [SpaceRef, string, boolean]>(DashboardAnswer, "Spaces", "Dashboard"),
      Trend: call<typeof TrendAnswer, [SpaceRef, string, string, string]>(TrendAnswer, "Spaces", "Trend"),
      SignIn: call<typeof SignInAnswer, [SpaceRef, string]>(SignInAnswer, "Spaces", "SignIn"),
      SignInCode: call<typeof SignInAnswer, [SpaceRef, string]>(SignInAnswer, "Spaces", "SignInCode"),
      OpenInBrowser: call<typeof Problem, [SpaceRef, string]>(Problem, "Spaces", "OpenInBrowser"),
      DemoSpace: call(DemoSpaceAnswer, "Spaces", "DemoSpace"),
    },
    Updates: {
      Current: call(Update, "Updates", "Current"),
      Check: call(Problem, "Updates", "Check"),
      Install: call(Problem, "Updates", "Install"),
      OpenDownloadPage: call(Problem, "Updates", "OpenDownloadPage"),
      Channel: call(Channel, "Updates", "Channel"),
      SetReleaseCandidates: call<typeof Problem, [boolean]>(Problem, "Updates", "SetReleaseCandidates"),
    },
    About: {
      Versions: call(Versions, "About", "Versions"),
      OpenDocumentation: call(Problem, "About", "OpenDocumentation"),
      OpenPrivacy: call(Problem, "About", "OpenPrivacy"),
    },
    Computer: {
      GetOpenAtLogin: call(OpenAtLogin, "Computer", "GetOpenAtLogin"),
      SetOpenAtLogin: call<typeof OpenAtLogin, [boolean]>(OpenAtLogin, "Computer", "SetOpenAtLogin"),
    },
    Preferences: {
      Get: call(Preferences, "Preferences", "Get"),
      Languages: call(z.array(Language), "Preferences", "Languages"),
      Language: call<z.ZodMiniString, [string[]]>(z.string(), "Preferences", "Language"),
      ComputerLanguage: call<z.ZodMiniString, [string[]]>(z.string(), "Preferences", "ComputerLanguage"),
      SetQuitOnClose: call<typeof nothing, [boolean]>(nothing, "Preferences", "SetQuitOnClose"),
      SetLanguage: call<typeof nothing, [string]>(nothing, "Preferences", "SetLanguage"),
      Units: call(UnitsView, "Preferences", "Units"),
      SetUnitsSystem: call<typeof nothing, [string]>(nothing, "Preferences", "SetUnitsSystem"),
      SetUnit: call<typeof nothing, [string, string]>(nothing, "Preferences", "SetUnit"),
    },
    Licences: {
      List: call(z.nullable(z.array(Notice)), "Licences", "List"),
    },
    ReleaseNotes: {
      Between: call<typeof NotesView, [string, string]>(NotesView, "ReleaseNotes", "Between"),
      TakeUpdated: call(Updated, "ReleaseNotes", "TakeUpdated"),
      OpenDownloads: call(Problem, "ReleaseNotes", "OpenDownloads"),
      OpenLink: call<typeof Problem, [string]>(Problem, "ReleaseNotes", "OpenLink"),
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

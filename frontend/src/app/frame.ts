import { createStore } from "zustand/vanilla";
import type { Api } from "../api";
import { couldNot } from "../bridge";
import type { AddProfile, Pending, Problem, SpaceRef, State, Status, WidgetSpace } from "../types";
import type { AddAnswer } from "../spaces/records";
import { connectionConcern } from "../state/connection";
import { demoConcern } from "../state/demo";
import { preferencesConcern } from "../state/preferences";
import { activeOf, profilesConcern } from "../state/profiles";
import { updatesConcern } from "../state/updates";
import { firstRunApplies, offersCancel } from "./firstrun";

export type Section = "connection" | "spaces" | "settings";
export const sections: readonly Section[] = ["connection", "spaces", "settings"];

export type SettingsPage =
  | "main"
  | "profiles"
  | "server"
  | "signIn"
  | "language"
  | "units"
  | "about"
  | "releaseNotes"
  | "licences";

export const settingsPages: readonly SettingsPage[] = [
  "main",
  "profiles",
  "server",
  "signIn",
  "language",
  "units",
  "about",
  "releaseNotes",
  "licences",
];

export type Screen = "rolePicker" | "firstRun" | "spaces" | "settings" | "connection";

// Where the page starts: the section and settings page that the window shell
// handed back from before it let the page go, or the connection screen.
export function restoredScreen(shown: unknown): { section: Section; page: SettingsPage } {
  const s = typeof shown === "object" && shown !== null ? (shown as Record<string, unknown>) : {};
  const section = sections.find((x) => x === s.section) ?? "connection";
  const page = (section === "settings" && settingsPages.find((x) => x === s.page)) || "main";
  return { section, page };
}

// The role picker, asked to connect on a choice or not. Whether the computer
// was connected is taken when it opens: a new role brings the old role's
// connection down before the choice answers, so the status by then may
// already say disconnected.
export interface RolePickerState {
  connect: boolean;
  wasBusy: boolean;
}

function busy(status: Status | null): boolean {
  return status?.state === "connected" || status?.state === "connecting";
}

const widgetMayConnect: ReadonlySet<State> = new Set([
  "disconnected",
  "signInNeeded",
  "signInFailed",
  "sessionExpired",
]);

// Where the window is: the section and settings page, the role picker, the
// program link waiting for an answer and whether the notes page shows what
// the last update brought.
export interface FrameState {
  section: Section;
  settingsPage: SettingsPage;
  rolePicker: RolePickerState | null;
  pending: Pending | null;
  notesFromUpdate: boolean;
}

// The spaces section's open space and the add dialog, which program links
// open too.
export interface SpacesState {
  open: SpaceRef | null;
  adding: { text: string; answer: AddAnswer | null } | null;
}

// The page's state, one store for each concern, each kept current by the
// program's events that concern it; `start` subscribes them and makes the
// first readings, and its answer stops them.
export function createStores(api: Api, clock: () => number = Date.now) {
  const connection = connectionConcern(api, clock);
  const profiles = profilesConcern(api, connection.store);
  const demo = demoConcern(api, connection.store);
  const updates = updatesConcern(api, clock, connection.store);
  const preferences = preferencesConcern(api);
  const spaces = createStore<SpacesState>()(() => ({ open: null, adding: null }));
  const restored = restoredScreen(api.screen.restored());
  const frame = createStore<FrameState>()(() => ({
    section: restored.section,
    settingsPage: restored.page,
    rolePicker: null,
    pending: null,
    notesFromUpdate: false,
  }));
  const go = frame.setState;
  const status = () => connection.store.getState().status;
  const rolePickerFor = (connect: boolean): RolePickerState => ({ connect, wasBusy: busy(status()) });

  const connect = async () => {
    if ((await connection.actions.connect()) === "demoRole") go({ rolePicker: rolePickerFor(true) });
  };

  // Switches to the profile, and connects once it is in use.
  const switchAndConnect = async (profileId: string, phrase: string) => {
    try {
      if ((await api.Profiles.Switch(profileId)) === "") await connect();
    } catch (error) {
      couldNot(phrase, error);
    }
  };

  const connectForWidget = async (widget: WidgetSpace) => {
    const s = status();
    const active = activeOf(profiles.store.getState());
    if (!s || !active || !widgetMayConnect.has(s.state)) return;
    connection.actions.clearProblem();
    if (active.id === widget.profileId) return connect();
    if (profiles.store.getState().locks.profiles) return;
    await switchAndConnect(widget.profileId, "switch the profile for a widget's space");
  };

  const followLink = async (answer: Pending) => {
    if (answer.widget) {
      const widget = answer.widget;
      go({ section: "spaces" });
      if (widget.profileId) {
        spaces.setState({ adding: null, open: { profileId: widget.profileId, host: widget.host, slug: widget.slug } });
        if (widget.connect) await connectForWidget(widget);
      } else {
        spaces.setState({ adding: null, open: null });
      }
      return;
    }
    if (answer.link || answer.space || answer.refusal) go({ pending: answer });
  };

  const takeLink = () =>
    api.Profiles.TakeLink().then(followLink, (error: unknown) => {
      couldNot("take the link", error);
    });

  const openSettings = (page: SettingsPage) =>
    go((f) => ({
      section: "settings",
      settingsPage: page,
      notesFromUpdate: page === "releaseNotes" && f.notesFromUpdate,
    }));

  const actions = {
    connect,
    // Connects the given profile (switched to first), or the active one.
    connectFromSpaces: async (profileId?: string) => {
      connection.actions.clearProblem();
      if (!profileId) return connect();
      await switchAndConnect(profileId, "switch the profile");
    },
    // First run's "connect": a profile for the given server, connected once added.
    firstRunConnect: async (server: string): Promise<Problem> => {
      const answer = await api.Profiles.Add("", server);
      if (answer === "") await connect();
      return answer;
    },
    openSettings,
    chooseSection: (next: Section) => {
      const update = updates.store.getState().update;
      go((f) => ({
        section: next,
        notesFromUpdate: false,
        settingsPage:
          next === "settings" ? (update.version !== "" && !update.installing ? "about" : "main") : f.settingsPage,
      }));
    },
    setSettingsPage: (page: SettingsPage) =>
      go((f) => ({ settingsPage: page, notesFromUpdate: page === "releaseNotes" && f.notesFromUpdate })),
    closeLink: () => go({ pending: null }),
    confirmLink: async () => {
      const link = frame.getState().pending;
      go({ pending: null });
      if (!link) return;
      if (link.space) {
        const { host, slug } = link.space;
        try {
          const answer = await api.Spaces.Add(link.space.link, "");
          go({ section: "spaces" });
          if (answer.outcome === "added" && answer.space) spaces.setState({ adding: null, open: answer.space });
          else spaces.setState({ adding: { text: `https://${host}/${slug}`, answer } });
        } catch (error) {
          couldNot("open the space from the link", error);
        }
      } else if (link.link) {
        const profile: AddProfile = link.link;
        go({ section: "connection" });
        try {
          const answer = await api.Profiles.AcceptLink(profile);
          connection.actions.setProblem(answer);
          if (answer === "") await connect();
        } catch (error) {
          couldNot("add the profile from the link", error);
        }
      }
    },
    openRolePicker: (connectOnChoice: boolean) => go({ rolePicker: rolePickerFor(connectOnChoice) }),
    endRolePicker: (chosen: boolean, roleChanged: boolean) => {
      const picker = frame.getState().rolePicker;
      go({ rolePicker: null });
      if (!chosen) return;
      go({ section: "connection" });
      if (picker?.connect || (roleChanged && (picker?.wasBusy || busy(status())))) void connect();
    },
    showUpdatedNotes: () => {
      updates.actions.closeUpdated();
      go({ notesFromUpdate: true, section: "settings", settingsPage: "releaseNotes" });
    },
  };

  function start(): () => void {
    const stops = [connection.start(), profiles.start(), demo.start(), updates.start(), preferences.start()];
    void takeLink();
    const offs = [
      api.on("tarnbrook:link", () => void takeLink()),
      api.on("tarnbrook:demo-role", () => go({ rolePicker: rolePickerFor(true) })),
      api.on("tarnbrook:manage-profiles", () => openSettings("profiles")),
      api.on("tarnbrook:open-update", () => openSettings("about")),
    ];
    return () => [...offs, ...stops].forEach((stop) => stop());
  }

  return { api, clock, connection, profiles, demo, updates, preferences, spaces, frame, actions, start };
}

export type Stores = ReturnType<typeof createStores>;

// The screen the frame shows: the role picker or first run when they apply,
// else the chosen section.
export function screenOf(stores: Stores): Screen {
  const f = stores.frame.getState();
  if (f.rolePicker) return "rolePicker";
  const c = stores.connection.store.getState();
  const p = stores.profiles.store.getState();
  const d = stores.demo.store.getState();
  const firstRun = firstRunApplies({
    status: c.status,
    active: activeOf(p),
    profiles: p.profiles,
    serverLocked: p.locks.server,
    demoProfileId: d.profileId,
    demoHasRole: d.role !== null,
    offersCancel: offersCancel(c.status?.state, c.activity),
  });
  return firstRun ? "firstRun" : f.section;
}

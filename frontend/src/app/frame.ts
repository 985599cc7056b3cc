import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Api } from "../api";
import { couldNot } from "../bridge";
import type {
  AddProfile,
  OpenAtLogin,
  Pending,
  Problem,
  Release,
  SignInLink,
  SpaceRef,
  Status,
  State,
  Versions,
  WidgetSpace,
} from "../types";
import {
  useActivity,
  useChannel,
  useDemo,
  useKeepInMenuBar,
  useLanguages,
  useProfiles,
  useSignInOptions,
  useStatus,
  useUnits,
  useUpdate,
} from "./hooks";
import { readReleaseNotes } from "./notes";
import { useClock } from "../ui/live";
import { firstRunApplies, offersCancel } from "./firstrun";
import { useSettingsActions } from "./settingsactions";
import { useUpdateCheck } from "./updatecheck";
import { notesRange, useReleaseNotes } from "../settings/releasenotes";
import type { AddAnswer } from "../spaces/records";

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

export interface UpdatedNotes {
  from: string;
  releases: Release[];
}

interface ShownProblem {
  word: Problem;
  state: State | "";
}

const noProblem: ShownProblem = { word: "", state: "" };

const widgetMayConnect: ReadonlySet<State> = new Set([
  "disconnected",
  "signInNeeded",
  "signInFailed",
  "sessionExpired",
]);

// The role picker, asked to connect on a choice or not. Whether the computer
// was connected is taken when it opens: a new role brings the old role's
// connection down before the choice answers, so the status by then may
// already say disconnected.
interface RolePickerState {
  connect: boolean;
  wasBusy: boolean;
}

function rolePickerFor(connect: boolean, status: Status | null): RolePickerState {
  return { connect, wasBusy: status?.state === "connected" || status?.state === "connecting" };
}

export interface FrameOptions {
  now?: () => number;
}

// The frame's shared state and the actions that screens ask of it.
export function useFrame(api: Api, options: FrameOptions = {}) {
  const clock = options.now ?? Date.now;
  const clockRef = useRef(clock);
  const stableClock = useCallback(() => clockRef.current(), []);
  const { status, session } = useStatus(api, stableClock);
  const activity = useActivity(api);
  const now = useClock(stableClock);
  const { profiles, problem: profilesProblem, locks } = useProfiles(api, status?.server);
  const active = profiles?.find((p) => p.active);
  const signInOptions = useSignInOptions(api, active && active.server !== "" ? active.id : null);
  const demo = useDemo(api, status?.state);
  const update = useUpdate(api);
  const [channel, setChannel] = useChannel(api, status?.serviceVersion);
  const languages = useLanguages(api);
  const keepInMenuBar = useKeepInMenuBar(api);
  const units = useUnits(api);
  const updateCheck = useUpdateCheck(api, stableClock);

  const [versions, setVersions] = useState<Versions | null>(null);
  const [openAtLogin, setOpenAtLogin] = useState<OpenAtLogin>({ supported: false, on: false });
  const [shown, setShown] = useState<ShownProblem>(noProblem);
  const [start] = useState(() => restoredScreen(api.screen.restored()));
  const [section, setSection] = useState<Section>(start.section);
  const [settingsPage, setSettingsPageState] = useState<SettingsPage>(start.page);
  const [linkCopied, setLinkCopied] = useState(false);
  const [rolePicker, setRolePicker] = useState<RolePickerState | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [openSpace, setOpenSpace] = useState<SpaceRef | null>(null);
  const [adding, setAdding] = useState<{ text: string; answer: AddAnswer | null } | null>(null);
  const [updated, setUpdated] = useState<UpdatedNotes | null>(null);
  const [updatedShowing, setUpdatedShowing] = useState(false);
  const [notesFromUpdate, setNotesFromUpdate] = useState(false);
  const [extension, setExtension] = useState({ busy: false, failed: false });

  // Actions finish after renders; they read the frame as it is then.
  const latest = useRef({ status, active, locks, update });
  useLayoutEffect(() => {
    latest.current = { status, active, locks, update };
  });

  // A problem belongs to the state it came with: a new state drops it.
  const state = status?.state;
  const [problemState, setProblemState] = useState(state);
  if (problemState !== state) {
    setProblemState(state);
    setShown(noProblem);
  }
  const problem = shown.state === (state ?? "") ? shown.word : "";
  const store = useCallback((word: Problem) => {
    setShown({ word, state: latest.current.status?.state ?? "" });
  }, []);
  const clearProblem = useCallback(() => store(""), [store]);

  const connect = useCallback(async () => {
    clearProblem();
    setLinkCopied(false);
    try {
      const answer = await api.Connection.Connect();
      if (answer === "demoRole") setRolePicker(rolePickerFor(true, latest.current.status));
      else store(answer);
    } catch (error) {
      couldNot("connect", error);
    }
  }, [api, clearProblem, store]);

  const answerAsProblem = useCallback(
    async (call: () => Promise<Problem>, phrase: string, clearFirst: boolean) => {
      if (clearFirst) clearProblem();
      try {
        store(await call());
      } catch (error) {
        couldNot(phrase, error);
      }
    },
    [clearProblem, store],
  );

  const cancel = useCallback(
    () => answerAsProblem(api.Connection.Cancel, "cancel", false),
    [api, answerAsProblem],
  );
  const disconnect = useCallback(
    () => answerAsProblem(api.Connection.Disconnect, "disconnect", true),
    [api, answerAsProblem],
  );
  const connectWithBrowser = useCallback(async () => {
    setLinkCopied(false);
    await answerAsProblem(api.Connection.ConnectWithBrowser, "connect with the browser", true);
  }, [api, answerAsProblem]);
  const switchProfile = useCallback(
    (id: string) => answerAsProblem(() => api.Profiles.Switch(id), "switch the profile", true),
    [api, answerAsProblem],
  );

  const copySignInLink = useCallback(async (): Promise<SignInLink> => {
    clearProblem();
    const answer = await api.Connection.CopySignInLink();
    setLinkCopied(answer.copied);
    store(answer.problem);
    return answer;
  }, [api, clearProblem, store]);

  const connectFromSpaces = useCallback(
    async (profileId?: string) => {
      clearProblem();
      if (!profileId) return connect();
      try {
        if ((await api.Profiles.Switch(profileId)) === "") await connect();
      } catch (error) {
        couldNot("switch the profile", error);
      }
    },
    [api, clearProblem, connect],
  );

  const connectForWidget = useCallback(
    async (widget: WidgetSpace) => {
      const { status: s, active: a, locks: l } = latest.current;
      if (!s || !a || !widgetMayConnect.has(s.state)) return;
      clearProblem();
      if (a.id === widget.profileId) return connect();
      if (l.profiles) return;
      try {
        if ((await api.Profiles.Switch(widget.profileId)) === "") await connect();
      } catch (error) {
        couldNot("switch the profile for a widget's space", error);
      }
    },
    [api, clearProblem, connect],
  );

  // First run's "connect": a profile for the given server, connected once added.
  const firstRunConnect = useCallback(
    async (server: string): Promise<Problem> => {
      const answer = await api.Profiles.Add("", server);
      if (answer === "") await connect();
      return answer;
    },
    [api, connect],
  );

  const openSettings = useCallback((page: SettingsPage) => {
    setSection("settings");
    setSettingsPageState(page);
    if (page !== "releaseNotes") setNotesFromUpdate(false);
  }, []);

  const chooseSection = useCallback((next: Section) => {
    setSection(next);
    setNotesFromUpdate(false);
    if (next === "settings") {
      const u = latest.current.update;
      setSettingsPageState(u.version !== "" && !u.installing ? "about" : "main");
    }
  }, []);

  const setSettingsPage = useCallback((page: SettingsPage) => {
    setSettingsPageState(page);
    if (page !== "releaseNotes") setNotesFromUpdate(false);
  }, []);

  const followLink = useCallback(
    async (answer: Pending) => {
      if (answer.widget) {
        const widget = answer.widget;
        setSection("spaces");
        setAdding(null);
        if (widget.profileId) {
          setOpenSpace({ profileId: widget.profileId, host: widget.host, slug: widget.slug });
          if (widget.connect) await connectForWidget(widget);
        } else {
          setOpenSpace(null);
        }
        return;
      }
      if (answer.link || answer.space || answer.refusal) setPending(answer);
    },
    [connectForWidget],
  );
  const takeLink = useCallback(
    () =>
      api.Profiles.TakeLink().then(followLink, (error: unknown) => {
        couldNot("take the link", error);
      }),
    [api, followLink],
  );

  const closeLink = useCallback(() => setPending(null), []);

  const confirmLink = useCallback(async () => {
    const link = pending;
    setPending(null);
    if (!link) return;
    if (link.space) {
      const { host, slug } = link.space;
      try {
        const answer = await api.Spaces.Add(link.space.link, "");
        setSection("spaces");
        if (answer.outcome === "added" && answer.space) {
          setAdding(null);
          setOpenSpace(answer.space);
        } else {
          setAdding({ text: `https://${host}/${slug}`, answer });
        }
      } catch (error) {
        couldNot("open the space from the link", error);
      }
    } else if (link.link) {
      const profile: AddProfile = link.link;
      setSection("connection");
      try {
        const answer = await api.Profiles.AcceptLink(profile);
        store(answer);
        if (answer === "") await connect();
      } catch (error) {
        couldNot("add the profile from the link", error);
      }
    }
  }, [api, pending, store, connect]);

  const openRolePicker = useCallback((connectOnChoice: boolean) => {
    setRolePicker(rolePickerFor(connectOnChoice, latest.current.status));
  }, []);

  const endRolePicker = useCallback(
    (chosen: boolean, roleChanged: boolean) => {
      const picker = rolePicker;
      setRolePicker(null);
      if (!chosen) return;
      setSection("connection");
      const now = rolePickerFor(false, latest.current.status).wasBusy;
      if (picker?.connect || (roleChanged && (picker?.wasBusy || now))) void connect();
    },
    [rolePicker, connect],
  );

  // The session extension.
  const extensionOffered =
    !!active &&
    !active.demo &&
    activity === "" &&
    state === "connected" &&
    !!status?.sessionExpiresAt &&
    Date.parse(status.sessionExpiresAt) > now;
  const offeredRef = useRef(extensionOffered);
  useLayoutEffect(() => {
    offeredRef.current = extensionOffered;
  });
  const busyRef = useRef(false);

  const extendSession = useCallback(async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setExtension({ busy: true, failed: false });
    try {
      const answer = await api.Connection.ExtendSession();
      busyRef.current = false;
      setExtension({ busy: false, failed: answer.outcome === "failed" && offeredRef.current });
    } catch (error) {
      couldNot("extend the session", error);
      busyRef.current = false;
      setExtension({ busy: false, failed: offeredRef.current });
    }
  }, [api]);

  const cancelExtend = useCallback(async () => {
    try {
      await api.Connection.CancelExtend();
    } catch (error) {
      couldNot("stop extending the session", error);
    }
  }, [api]);

  // An offer that goes away takes its failure with it, and stops a running
  // extension.
  if (!extensionOffered && extension.failed) setExtension({ ...extension, failed: false });
  useEffect(() => {
    if (!extensionOffered && busyRef.current) void cancelExtend();
  }, [extensionOffered, cancelExtend]);

  // Program links, and the other program events that move the frame.
  useEffect(() => {
    void takeLink();
    const offs = [
      api.on("tarnbrook:link", () => void takeLink()),
      api.on("tarnbrook:demo-role", () => setRolePicker(rolePickerFor(true, latest.current.status))),
      api.on("tarnbrook:manage-profiles", () => openSettings("profiles")),
      api.on("tarnbrook:open-update", () => openSettings("about")),
    ];
    return () => offs.forEach((off) => off());
  }, [api, takeLink, openSettings]);

  // Once at start: what the last update brought, the versions and the login item.
  useEffect(() => {
    let gone = false;
    void (async () => {
      let range;
      try {
        range = await api.ReleaseNotes.TakeUpdated();
      } catch (error) {
        couldNot("ask what the update brought", error);
        return;
      }
      if (gone || range.to === "") return;
      const notes = await readReleaseNotes(api, range.from, range.to);
      if (gone || notes.state !== "read" || !notes.releases[0]?.notes) return;
      setUpdated({ from: range.from, releases: notes.releases });
      setUpdatedShowing(true);
    })();
    api.About.Versions().then(
      (v) => !gone && setVersions(v),
      (error: unknown) => couldNot("ask for the version", error),
    );
    api.Computer.GetOpenAtLogin().then(
      (o) => !gone && setOpenAtLogin(o),
      (error: unknown) => couldNot("read open at login", error),
    );
    return () => {
      gone = true;
    };
  }, [api]);

  // Read while the about or notes page shows, kept across visits.
  const releaseNotes = useReleaseNotes(
    api,
    notesRange(versions?.app, update.version),
    section === "settings" && (settingsPage === "about" || settingsPage === "releaseNotes"),
  );

  const settingsActions = useSettingsActions(api, {
    copySignInLink,
    check: updateCheck.check,
    setOpenAtLogin,
    setChannel,
    changeRole: useCallback(() => setRolePicker(rolePickerFor(false, latest.current.status)), []),
  });

  const closeUpdated = useCallback(() => setUpdatedShowing(false), []);
  const showUpdatedNotes = useCallback(() => {
    setUpdatedShowing(false);
    setNotesFromUpdate(true);
    setSection("settings");
    setSettingsPageState("releaseNotes");
  }, []);

  const firstRun = firstRunApplies({
    status,
    active,
    profiles,
    serverLocked: locks.server,
    demoProfileId: demo.profileId,
    demoHasRole: demo.role !== null,
    offersCancel: offersCancel(state, activity),
  });

  const screen: Screen = rolePicker
    ? "rolePicker"
    : firstRun
      ? "firstRun"
      : section === "spaces"
        ? "spaces"
        : section === "settings"
          ? "settings"
          : "connection";

  // The screen the user is on, for the window shell to hand back; first run
  // and the role picker follow from the data and are not kept. Last of the
  // frame's effects: the first report also tells the shell that the frame
  // listens for its events.
  useEffect(() => {
    if (screen === "firstRun" || screen === "rolePicker") return;
    api.screen.showing(section === "settings" ? { section, page: settingsPage } : { section });
  }, [api, screen, section, settingsPage]);

  return {
    status,
    session,
    activity,
    now,
    profiles,
    profilesProblem,
    active,
    locks,
    signInOptions,
    demo,
    update,
    updateCheck,
    channel,
    languages,
    keepInMenuBar,
    units,
    versions,
    releaseNotes,
    openAtLogin,
    setOpenAtLogin,
    problem,
    section,
    settingsPage,
    linkCopied,
    rolePicker,
    pending,
    openSpace,
    setOpenSpace,
    adding,
    setAdding,
    updated,
    updatedShowing: updatedShowing && !!updated && pending === null,
    notesFromUpdate,
    extension,
    extensionOffered,
    screen,
    actions: {
      connect,
      cancel,
      disconnect,
      connectWithBrowser,
      copySignInLink,
      switchProfile,
      connectFromSpaces,
      firstRunConnect,
      chooseSection,
      setSettingsPage,
      openSettings,
      confirmLink,
      closeLink,
      openRolePicker,
      endRolePicker,
      extendSession,
      cancelExtend,
      closeUpdated,
      showUpdatedNotes,
    },
    settingsActions,
  };
}

export type Frame = ReturnType<typeof useFrame>;

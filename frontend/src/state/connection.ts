import { createStore } from "zustand/vanilla";
import type { Api } from "../api";
import { couldNot } from "../bridge";
import type { Activity, Problem, Profile, SignInLink, Status } from "../types";
import { pushedValue } from "./reading";

export interface Session {
  end: number;
  length: number;
}

// The session's length is measured from the moment the window first saw its
// end, so a new end (an extension) starts a full session again.
export function nextSession(previous: Session | null, status: Status, now: number): Session | null {
  if (status.state !== "connected" || !status.sessionExpiresAt) return null;
  const end = Date.parse(status.sessionExpiresAt);
  if (Number.isNaN(end)) return null;
  if (previous && previous.end === end) return previous;
  return { end, length: end - now };
}

export interface Extension {
  busy: boolean;
  failed: boolean;
}

export interface ConnectionState {
  status: Status | null;
  session: Session | null;
  activity: Activity;
  // The last action's problem; a new state of the connection drops it.
  problem: Problem;
  linkCopied: boolean;
  // Whether the session's extension is offered, as the window last worked
  // out (see offersExtension).
  offered: boolean;
  extension: Extension;
}

// The session's extension is offered while a profile that is not the demo's
// is connected and idle with a session that has not ended.
export function offersExtension(s: ConnectionState, active: Profile | undefined, now: number): boolean {
  const status = s.status;
  return (
    !!active &&
    !active.demo &&
    s.activity === "" &&
    status?.state === "connected" &&
    !!status.sessionExpiresAt &&
    Date.parse(status.sessionExpiresAt) > now
  );
}

// The connection and what the app is doing with it, kept current by the
// program's status and activity events.
export function connectionConcern(api: Api, clock: () => number) {
  const store = createStore<ConnectionState>()(() => ({
    status: null,
    session: null,
    activity: "",
    problem: "",
    linkCopied: false,
    offered: false,
    extension: { busy: false, failed: false },
  }));
  const set = store.setState;

  const takeStatus = (status: Status) =>
    set((s) => ({
      status,
      session: nextSession(s.session, status, clock()),
      problem: s.status?.state === status.state ? s.problem : "",
    }));

  const answerAsProblem = async (call: () => Promise<Problem>, phrase: string, clearFirst: boolean) => {
    if (clearFirst) set({ problem: "" });
    try {
      set({ problem: await call() });
    } catch (error) {
      couldNot(phrase, error);
    }
  };

  let extending = false;

  const actions = {
    // "demoRole" is not a problem: the caller asks for a role instead.
    connect: async (): Promise<"demoRole" | undefined> => {
      set({ problem: "", linkCopied: false });
      try {
        const answer = await api.Connection.Connect();
        if (answer === "demoRole") return "demoRole";
        set({ problem: answer });
      } catch (error) {
        couldNot("connect", error);
      }
    },
    cancel: () => answerAsProblem(api.Connection.Cancel, "cancel", false),
    disconnect: () => answerAsProblem(api.Connection.Disconnect, "disconnect", true),
    connectWithBrowser: async () => {
      set({ linkCopied: false });
      await answerAsProblem(api.Connection.ConnectWithBrowser, "connect with the browser", true);
    },
    switchProfile: (id: string) => answerAsProblem(() => api.Profiles.Switch(id), "switch the profile", true),
    copySignInLink: async (): Promise<SignInLink> => {
      set({ problem: "" });
      const answer = await api.Connection.CopySignInLink();
      set({ linkCopied: answer.copied, problem: answer.problem });
      return answer;
    },
    clearProblem: () => set({ problem: "" }),
    setProblem: (problem: Problem) => set({ problem }),
    extendSession: async () => {
      if (extending) return;
      extending = true;
      set({ extension: { busy: true, failed: false } });
      try {
        const answer = await api.Connection.ExtendSession();
        extending = false;
        set((s) => ({ extension: { busy: false, failed: answer.outcome === "failed" && s.offered } }));
      } catch (error) {
        couldNot("extend the session", error);
        extending = false;
        set((s) => ({ extension: { busy: false, failed: s.offered } }));
      }
    },
    cancelExtend: async () => {
      try {
        await api.Connection.CancelExtend();
      } catch (error) {
        couldNot("stop extending the session", error);
      }
    },
    // An offer that goes away takes its failure with it, and stops a running
    // extension.
    offer: (offered: boolean) => {
      if (offered === store.getState().offered) return;
      set((s) => ({ offered, extension: offered ? s.extension : { ...s.extension, failed: false } }));
      if (!offered && extending) void actions.cancelExtend();
    },
  };

  function start(): () => void {
    const offs = [
      pushedValue((h) => api.on("tarnbrook:status", h), api.Connection.Status, "ask for the status", takeStatus),
      pushedValue(
        (h) => api.on("tarnbrook:activity", h),
        api.Connection.Activity,
        "ask what the app is doing",
        (activity) => set({ activity }),
      ),
    ];
    return () => offs.forEach((off) => off());
  }

  return { store, actions, start };
}

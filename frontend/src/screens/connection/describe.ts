import type { Activity, Problem, Status } from "../../types";

export type TimeLeft =
  | { form: "underMinute" }
  | { form: "minutes"; minutes: number }
  | { form: "hours"; hours: number }
  | { form: "hoursMinutes"; hours: number; minutes: number };

export type GlassAction = "connect" | "cancel" | "disconnect" | "none";
export type Fill = "empty" | "rising" | "full";

export interface GlassView {
  fill: Fill;
  lit: number;
  label: "connect" | "signIn" | "disconnect" | "cancel" | "unavailable" | "startAgain";
  checked: boolean | "mixed";
  action: GlassAction;
}

export interface ConnectionDescription {
  state: string;
  detail?: string;
  detailValues?: { minutes: number } | { role: string };
  tone: "plain" | "attention" | "error";
  server?: string;
  sessionEndsIn?: TimeLeft;
  sessionKind?: "session" | "demo";
  sessionTone?: "plain" | "attention";
  extend?: "offered" | "busy";
  extendFailed?: true;
  startAgain?: true;
  progress?: "connecting" | "signingIn" | "signingInMicrosoft" | "linkCopied";
  hint?: "connect" | "signIn" | "disconnect";
  problem?: Problem;
  glass: GlassView;
}

export type BoltsLeft = (millisecondsLeft: number, millisecondsTotal: number) => number;

export interface DemoInput {
  role: string | null;
  endsAt: number | null;
  minutes: number;
  ended: boolean;
}

export interface ConnectionInputs {
  status: Status | null;
  activity: Activity;
  problem: Problem;
  linkCopied?: boolean;
  now: number;
  session: { end: number; length: number } | null;
  boltsLeft?: BoltsLeft;
  demo: DemoInput | null;
  extending: { busy: boolean; failed: boolean };
}

const minute = 60_000;
const hour = 3_600_000;

export function timeLeft(end: number, now: number): TimeLeft | undefined {
  const left = end - now;
  if (!(left > 0)) return undefined;
  if (left < minute) return { form: "underMinute" };
  const hours = Math.floor(left / hour);
  const minutes = Math.floor((left % hour) / minute);
  if (hours === 0) return { form: "minutes", minutes };
  if (hours >= 10 || minutes === 0) return { form: "hours", hours };
  return { form: "hoursMinutes", hours, minutes };
}

// Any time left lights at least one bolt.
export function boltsLeft(left: number, total: number): number {
  if (!(total > 0) || !(left > 0)) return 0;
  const share = Math.ceil((Math.min(left, total) / total) * 8);
  return Math.min(8, Math.max(1, share));
}

const signedOut = new Set(["disconnected", "signInNeeded", "sessionExpired", "signInFailed"]);
const hidden = new Set(["", "cancelled", "demoRole"]);

const emptyGlass = { fill: "empty", lit: 0, checked: false } as const;

function server(status: Status | null): { server?: string } {
  return status && status.server !== "" ? { server: status.server } : {};
}

// Every decision of the connection screen, from what the frame knows.
export function describeConnection(input: ConnectionInputs): ConnectionDescription {
  const { status, activity, demo } = input;
  const state = status?.state;
  const shown = hidden.has(input.problem) ? {} : { problem: input.problem };
  const where = server(status);

  if (state === "serviceUnavailable") {
    return {
      state: "serviceUnavailable",
      detail: "serviceUnavailable",
      tone: "attention",
      ...where,
      glass: { ...emptyGlass, label: "unavailable", action: "none" },
    };
  }

  if (activity !== "" || state === "connecting") {
    const progress =
      activity === "signingIn"
        ? input.linkCopied
          ? "linkCopied"
          : "signingIn"
        : activity === "signingInMicrosoft"
          ? "signingInMicrosoft"
          : "connecting";
    return {
      state: "connecting",
      tone: "plain",
      ...where,
      progress,
      glass: { fill: "rising", lit: 0, label: "cancel", checked: "mixed", action: "cancel" },
    };
  }

  if (demo && state !== "connected") {
    if (demo.ended) {
      return {
        state: "demoEnded",
        detail: "demoEnded",
        detailValues: { minutes: demo.minutes },
        tone: "plain",
        ...where,
        startAgain: true,
        ...shown,
        glass: { ...emptyGlass, label: "startAgain", action: "connect" },
      };
    }
    if (state && signedOut.has(state)) {
      return {
        state: "disconnected",
        ...(demo.role !== null
          ? { detail: "demoReady", detailValues: { role: demo.role } }
          : { detail: "demoNoRole" }),
        tone: "plain",
        ...where,
        hint: "connect",
        ...shown,
        glass: { ...emptyGlass, label: "connect", action: "connect" },
      };
    }
  }

  if (state && signedOut.has(state)) {
    const label = state === "disconnected" ? "connect" : "signIn";
    return {
      state,
      detail: state,
      tone: state === "signInFailed" ? "error" : "plain",
      ...where,
      hint: label,
      ...shown,
      glass: { ...emptyGlass, label, action: "connect" },
    };
  }

  if (!status || state !== "connected") {
    return { state: "unknown", tone: "plain", ...where, glass: { ...emptyGlass, label: "unavailable", action: "none" } };
  }

  return connected(input, status, shown);
}

function connected(input: ConnectionInputs, status: Status, shown: { problem?: Problem }): ConnectionDescription {
  const { demo, now, session } = input;
  let kind: "session" | "demo" = "session";
  let sessionTone: "plain" | "attention" = "plain";
  let end = status.sessionExpiresAt ? Date.parse(status.sessionExpiresAt) : NaN;
  let total = session && session.end === end ? session.length : 0;
  if (demo && demo.endsAt !== null) {
    kind = "demo";
    end = demo.endsAt;
    total = demo.minutes * minute;
    if (end - now < 10 * minute) sessionTone = "attention";
  }
  const hasEnd = !Number.isNaN(end);
  const description: ConnectionDescription = {
    state: "connected",
    tone: "plain",
    ...server(status),
    hint: "disconnect",
    glass: { fill: "full", lit: 8, label: "disconnect", checked: true, action: "disconnect" },
  };
  if (kind === "session" && hasEnd) {
    const left = end - now;
    if (left > 0 && left < hour) sessionTone = "attention";
    if (input.extending.busy && left > 0) description.extend = "busy";
    else if (left >= minute && left < hour) description.extend = "offered";
    if (input.extending.failed && description.extend === "offered") description.extendFailed = true;
  }
  const endsIn = hasEnd ? timeLeft(end, now) : undefined;
  if (endsIn) {
    description.sessionEndsIn = endsIn;
    description.sessionKind = kind;
    description.sessionTone = sessionTone;
  }
  if (hasEnd && total > 0 && input.boltsLeft) description.glass.lit = input.boltsLeft(end - now, total);
  if (!status.serverReachable) {
    description.detail = "serverNotAnswering";
    description.tone = "attention";
  }
  if (shown.problem !== undefined) description.problem = shown.problem;
  return description;
}

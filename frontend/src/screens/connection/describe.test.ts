import { describe, expect, it } from "vitest";
import { connectionInputs, inputsNow } from "../../test/connection";
import type { Status } from "../../types";
import { boltsLeft, describeConnection, timeLeft, type ConnectionInputs } from "./describe";

const now = inputsNow;
const min = 60_000;
const hour = 60 * min;

const status = (state: string, more: Partial<Status> = {}): Status =>
  ({
    state,
    serviceVersion: "0.81.4",
    server: "https://tarnbrook.example",
    serverReachable: true,
    address: "",
    ...more,
  }) as Status;

const inputs = connectionInputs;

const iso = (t: number) => new Date(t).toISOString();
// Connected with `left` of a session first seen `length` before its end.
const session = (left: number, length = 2 * hour, more: Partial<ConnectionInputs> = {}) =>
  inputs({
    status: status("connected", { sessionExpiresAt: iso(now + left) }),
    session: { end: now + left, length },
    ...more,
  });

describe("timeLeft", () => {
  it.each([
    [0, undefined],
    [-5, undefined],
    [59_999, { form: "underMinute" }],
    [min, { form: "minutes", minutes: 1 }],
    [59 * min + 59_000, { form: "minutes", minutes: 59 }],
    [hour, { form: "hours", hours: 1 }],
    [9 * hour + 59 * min, { form: "hoursMinutes", hours: 9, minutes: 59 }],
    [10 * hour + 59 * min, { form: "hours", hours: 10 }],
  ])("gives %j ms left as %j", (left, form) => {
    expect(timeLeft(now + left, now)).toEqual(form);
  });
});

describe("boltsLeft", () => {
  it.each([
    [0, 100, 0],
    [10, 0, 0],
    [-1, 100, 0],
    [1, 1_000_000, 1],
    [61, 120, 5],
    [100, 100, 8],
    [500, 100, 8],
  ])("lights %j of %j as %j bolts", (left, total, lit) => {
    expect(boltsLeft(left, total)).toBe(lit);
  });
});

describe("describeConnection", () => {
  it.each([
    ["disconnected", "disconnected", "plain", "connect"],
    ["signInNeeded", "signInNeeded", "plain", "signIn"],
    ["sessionExpired", "sessionExpired", "plain", "signIn"],
    ["signInFailed", "signInFailed", "error", "signIn"],
  ] as const)("offers to connect when %s", (state, detail, tone, label) => {
    expect(describeConnection(inputs({ status: status(state), problem: "timedOut" }))).toEqual({
      state,
      detail,
      tone,
      server: "https://tarnbrook.example",
      hint: label,
      problem: "timedOut",
      glass: { fill: "empty", lit: 0, label, checked: false, action: "connect" },
    });
  });

  it("says the service is not running, even during an attempt, and shows no problem", () => {
    const d = describeConnection(
      inputs({ status: status("serviceUnavailable", { server: "" }), activity: "starting", problem: "failed" }),
    );
    expect(d).toEqual({
      state: "serviceUnavailable",
      detail: "serviceUnavailable",
      tone: "attention",
      glass: { fill: "empty", lit: 0, label: "unavailable", checked: false, action: "none" },
    });
  });

  it.each([
    ["starting", false, "disconnected", "connecting"],
    ["signingIn", false, "disconnected", "signingIn"],
    ["signingIn", true, "disconnected", "linkCopied"],
    ["signingInMicrosoft", true, "signInNeeded", "signingInMicrosoft"],
    ["", false, "connecting", "connecting"],
  ] as const)("shows an attempt (%s, link copied %s, state %s) as %s", (activity, linkCopied, state, progress) => {
    const d = describeConnection(inputs({ status: status(state), activity, linkCopied, problem: "timedOut" }));
    expect(d.state).toBe("connecting");
    expect(d.progress).toBe(progress);
    expect(d.problem).toBeUndefined();
    expect(d.glass).toEqual({ fill: "rising", lit: 0, label: "cancel", checked: "mixed", action: "cancel" });
  });

  it.each(["", "cancelled", "demoRole"])("shows no problem line for %j", (problem) => {
    expect(describeConnection(inputs({ problem })).problem).toBeUndefined();
  });

  it.each([
    [null, undefined],
    [status("unknown"), "https://tarnbrook.example"],
    [status("somethingNew"), "https://tarnbrook.example"],
  ])("knows nothing yet from %j", (s, server) => {
    const d = describeConnection(inputs({ status: s, problem: "failed" }));
    expect(d).toEqual({
      state: "unknown",
      tone: "plain",
      ...(server ? { server } : {}),
      glass: { fill: "empty", lit: 0, label: "unavailable", checked: false, action: "none" },
    });
  });

  describe("the demo", () => {
    const demo = { role: null, endsAt: null, minutes: 60, ended: false };
    it.each([
      [{ ...demo }, "demoNoRole", undefined],
      [{ ...demo, role: "Site engineer" }, "demoReady", { role: "Site engineer" }],
    ])("offers to connect to the demo %j", (d, detail, values) => {
      const out = describeConnection(inputs({ status: status("sessionExpired"), demo: d }));
      expect(out.state).toBe("disconnected");
      expect(out.detail).toBe(detail);
      expect(out.detailValues).toEqual(values);
      expect(out.hint).toBe("connect");
      expect(out.glass).toEqual({ fill: "empty", lit: 0, label: "connect", checked: false, action: "connect" });
    });

    it("offers to start an ended demo again", () => {
      const out = describeConnection(
        inputs({ demo: { ...demo, role: "Engineer", minutes: 45, ended: true }, problem: "demoRoleGone" }),
      );
      expect(out).toMatchObject({
        state: "demoEnded",
        detail: "demoEnded",
        detailValues: { minutes: 45 },
        startAgain: true,
        problem: "demoRoleGone",
        glass: { label: "startAgain", action: "connect", fill: "empty" },
      });
      expect(out.hint).toBeUndefined();
    });

    it("times a connected demo by its own end and minutes, in attention under ten minutes", () => {
      const out = describeConnection(
        session(3 * hour, 3 * hour, { demo: { ...demo, role: "Engineer", endsAt: now + 9 * min, minutes: 60 } }),
      );
      expect(out).toMatchObject({
        sessionKind: "demo",
        sessionTone: "attention",
        sessionEndsIn: { form: "minutes", minutes: 9 },
        glass: { lit: 2 },
      });
      expect(out.extend).toBeUndefined();
    });

    it("lets an unknown state of the demo profile say it knows nothing", () => {
      expect(describeConnection(inputs({ status: status("unknown"), demo })).state).toBe("unknown");
    });
  });

  describe("a connected session", () => {
    it.each([
      // left, tone, extend, form, lit
      [61 * min, "plain", undefined, { form: "hoursMinutes", hours: 1, minutes: 1 }, 5],
      [hour - 1000, "attention", "offered", { form: "minutes", minutes: 59 }, 4],
      [min, "attention", "offered", { form: "minutes", minutes: 1 }, 1],
      [59_000, "attention", undefined, { form: "underMinute" }, 1],
    ] as const)("with %j ms left", (left, tone, extend, form, lit) => {
      const out = describeConnection(session(left));
      expect(out.state).toBe("connected");
      expect(out.hint).toBe("disconnect");
      expect(out.sessionKind).toBe("session");
      expect(out.sessionTone).toBe(tone);
      expect(out.extend).toBe(extend);
      expect(out.sessionEndsIn).toEqual(form);
      expect(out.glass).toEqual({ fill: "full", lit, label: "disconnect", checked: true, action: "disconnect" });
    });

    it("shows no session line and no bolts at the end itself and past it", () => {
      for (const left of [0, -min]) {
        const out = describeConnection(session(left));
        expect(out.sessionEndsIn).toBeUndefined();
        expect(out.sessionTone).toBeUndefined();
        expect(out.extend).toBeUndefined();
        expect(out.glass.lit).toBe(0);
      }
    });

    it("lights all bolts without a session end, or when the session's end is another one", () => {
      expect(describeConnection(inputs({ status: status("connected") })).glass.lit).toBe(8);
      const moved = session(30 * min);
      moved.session = { end: now + 2 * hour, length: 3 * hour };
      const out = describeConnection(moved);
      expect(out.glass.lit).toBe(8);
      expect(out.extend).toBe("offered");
    });

    it.each([
      [{ busy: true, failed: false }, 30 * min, "busy", undefined],
      [{ busy: true, failed: false }, 30_000, "busy", undefined],
      [{ busy: false, failed: true }, 30 * min, "offered", true],
      [{ busy: false, failed: true }, 2 * hour, undefined, undefined],
      [{ busy: false, failed: true }, 30_000, undefined, undefined],
    ])("keeps the extension %j with %j ms left", (extending, left, extend, failed) => {
      const out = describeConnection(session(left, 3 * hour, { extending }));
      expect(out.extend).toBe(extend);
      expect(out.extendFailed).toBe(failed);
    });

    it("says the server does not answer while the glass stays full", () => {
      const out = describeConnection(
        inputs({ status: status("connected", { serverReachable: false }), problem: "failed" }),
      );
      expect(out).toMatchObject({
        detail: "serverNotAnswering",
        tone: "attention",
        problem: "failed",
        glass: { fill: "full", lit: 8 },
      });
    });
  });
});

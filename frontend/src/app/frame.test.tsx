import { act, Profiler } from "react";
import { waitFor } from "@testing-library/react";
import { ConnectionSection } from "../screens/connection/ConnectionSection";
import { SettingsMain } from "../settings/SettingsMain";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { disconnected, quietBridge, workProfile } from "../test/fakebridge";
import { Clock, mountStores } from "../test/mount";
import { signInOptionsOf } from "../state/profiles";
import { firstRunApplies, type FirstRunFacts } from "./firstrun";

let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  warn.mockRestore();
  document.body.innerHTML = "";
});

const connected = { ...disconnected, state: "connected" };

// Whether the window shows what the last update brought: never while a
// program link asks its question.
const updatedShowing = (m: Awaited<ReturnType<typeof mountStores>>) =>
  m.updates().updatedShowing && m.updates().updated !== null && m.frame().pending === null;
const warned = () => warn.mock.calls.map((c: unknown[]) => c[0]);
// The first status is in, and with it the readings it starts are asked.
const statusIn = (m: Awaited<ReturnType<typeof mountStores>>) =>
  waitFor(() => expect(m.connection().status).not.toBeNull());

describe("pushed values against first answers", () => {
  it("keeps a status event that arrives before the first answer and drops the answer", async () => {
    const bridge = quietBridge();
    const status = bridge.hold("Connection.Status");
    const m = await mountStores(bridge);
    await act(async () => bridge.emit("tarnbrook:status", connected));
    expect(m.connection().status?.state).toBe("connected");
    await act(async () => {
      for (const held of status) held.resolve(disconnected);
    });
    expect(m.connection().status?.state).toBe("connected");
    m.unmount();
  });

  it("takes the activity and update offer from their events", async () => {
    const bridge = quietBridge();
    const m = await mountStores(bridge);
    await act(async () => {
      bridge.emit("tarnbrook:activity", "signingIn");
      bridge.emit("tarnbrook:update", { version: "0.82.0", enforced: false, installing: false });
    });
    expect(m.connection().activity).toBe("signingIn");
    expect(m.updates().update.version).toBe("0.82.0");
    m.unmount();
  });

  it("reads what follows the status once at start: the status coming to be known asks nothing again", async () => {
    const bridge = quietBridge();
    const m = await mountStores(bridge);
    await statusIn(m);
    await waitFor(() => expect(m.profiles().profiles).toHaveLength(1));
    for (const name of ["Profiles.List", "Profiles.Locks", "Demo.State", "Updates.Channel"]) {
      expect(bridge.count(name), name).toBe(1);
    }
    m.unmount();
  });

  it("re-reads profiles and locks when the status's server changes, and the demo when its state does", async () => {
    const bridge = quietBridge();
    const m = await mountStores(bridge);
    await statusIn(m);
    const lists = bridge.count("Profiles.List");
    const demos = bridge.count("Demo.State");
    await act(async () => bridge.emit("tarnbrook:status", { ...disconnected, server: "https://other.example" }));
    await waitFor(() => expect(bridge.count("Profiles.List")).toBe(lists + 1));
    expect(bridge.count("Demo.State")).toBe(demos);
    await act(async () => bridge.emit("tarnbrook:status", { ...connected, server: "https://other.example" }));
    await waitFor(() => expect(bridge.count("Demo.State")).toBe(demos + 1));
    m.unmount();
  });
});

describe("failed and stale answers", () => {
  it("keeps the previous profiles when a later listing fails, and says so on the console", async () => {
    const bridge = quietBridge();
    const m = await mountStores(bridge);
    await waitFor(() => expect(m.profiles().profiles).toHaveLength(1));
    bridge.fail("Profiles.List");
    await act(async () => bridge.emit("tarnbrook:profiles"));
    await waitFor(() => expect(warned()).toContain("could not list the profiles"));
    expect(m.profiles().profiles).toHaveLength(1);
    m.unmount();
  });

  it("writes the phrase of every start-up call that fails and still has a frame", async () => {
    const bridge = quietBridge()
      .fail("Connection.Status")
      .fail("About.Versions")
      .fail("Computer.GetOpenAtLogin")
      .fail("Profiles.TakeLink")
      .fail("ReleaseNotes.TakeUpdated");
    const m = await mountStores(bridge);
    await waitFor(() =>
      expect(warned()).toEqual(
        expect.arrayContaining([
          "could not ask for the status",
          "could not ask for the version",
          "could not read open at login",
          "could not take the link",
          "could not ask what the update brought",
        ]),
      ),
    );
    expect(m.screen()).toBe("connection");
    m.unmount();
  });

  it("drops an older reading that answers after a newer one", async () => {
    const bridge = quietBridge();
    const m = await mountStores(bridge);
    await statusIn(m);
    const held = bridge.hold("Demo.State");
    await act(async () => {
      bridge.emit("tarnbrook:demo");
      bridge.emit("tarnbrook:demo");
    });
    const demo = (profileId: string) => ({ profileId, active: false, role: null, endsAt: null, minutes: 60, ended: false });
    held[1].resolve(demo("newer"));
    await waitFor(() => expect(m.demo().profileId).toBe("newer"));
    await act(async () => held[0].resolve(demo("older")));
    expect(m.demo().profileId).toBe("newer");
    m.unmount();
  });

  it("drops sign-in options that belong to a profile that is no longer active", async () => {
    const bridge = quietBridge();
    const options = bridge.hold("Profiles.SignInOptions");
    const m = await mountStores(bridge);
    await waitFor(() => expect(options).toHaveLength(1));
    const other = { ...workProfile, id: "p2", name: "Home", server: "https://home.example" };
    bridge.answer("Profiles.List", { profiles: [{ ...workProfile, active: false }, other], problem: "" });
    await act(async () => bridge.emit("tarnbrook:profiles"));
    await waitFor(() => expect(options).toHaveLength(2));
    await act(async () => options[0].resolve({ method: "browser", microsoft: true }));
    expect(signInOptionsOf(m.profiles())).toBeNull();
    options[1].resolve({ method: "", microsoft: false });
    await waitFor(() => expect(signInOptionsOf(m.profiles())).toEqual({ method: "", microsoft: false }));
    m.unmount();
  });

  it("drops answers that arrive after the frame has gone", async () => {
    const bridge = quietBridge();
    const status = bridge.hold("Connection.Status");
    const m = await mountStores(bridge);
    m.unmount();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => {
      for (const held of status) held.resolve(connected);
    });
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe("connecting and problems", () => {
  it("shows a problem only in the state it came with, and not again when that state returns", async () => {
    const bridge = quietBridge().answer("Connection.Connect", "timedOut");
    const m = await mountStores(bridge);
    await statusIn(m);
    await m.act(() => m.actions.connect());
    expect(m.connection().problem).toBe("timedOut");
    await act(async () => bridge.emit("tarnbrook:status", { ...disconnected, state: "connecting" }));
    expect(m.connection().problem).toBe("");
    await act(async () => bridge.emit("tarnbrook:status", disconnected));
    expect(m.connection().problem).toBe("");
    m.unmount();
  });

  it("opens the role picker on demoRole, shows no problem, and the chosen role connects", async () => {
    const bridge = quietBridge().answer("Connection.Connect", "demoRole");
    const m = await mountStores(bridge);
    await m.act(() => m.actions.connect());
    expect(m.screen()).toBe("rolePicker");
    expect(m.connection().problem).toBe("");
    bridge.answer("Connection.Connect", "");
    await m.act(() => m.actions.endRolePicker(true, true));
    expect(m.screen()).toBe("connection");
    expect(bridge.count("Connection.Connect")).toBe(2);
    m.unmount();
  });

  // Choosing another role brings the old role's connection down before the
  // choice answers: what counts is the status the picker opened on.
  it.each([
    ["connected, another role reconnects though the choice brought it down", connected, true, 1],
    ["disconnected, another role does not connect", disconnected, true, 0],
    ["connected, the same role does not reconnect", connected, false, 0],
  ])("with the picker opened %s", async (_, opened, changed, connects) => {
    const bridge = quietBridge().answer("Connection.Connect", "");
    const m = await mountStores(bridge);
    await act(async () => bridge.emit("tarnbrook:status", opened));
    await m.act(() => m.actions.openRolePicker(false));
    await act(async () => bridge.emit("tarnbrook:status", disconnected));
    await m.act(() => m.actions.endRolePicker(true, changed));
    expect(m.screen()).toBe("connection");
    expect(bridge.count("Connection.Connect")).toBe(connects);
    m.unmount();
  });

  it("keeps the previous state when connecting fails", async () => {
    const bridge = quietBridge().fail("Connection.Connect");
    const m = await mountStores(bridge);
    await m.act(() => m.actions.connect());
    expect(m.connection().problem).toBe("");
    expect(m.screen()).toBe("connection");
    expect(warned()).toContain("could not connect");
    m.unmount();
  });
});

describe("sections", () => {
  it.each([
    [{ version: "0.82.0", enforced: false, installing: false }, "about"],
    [{ version: "0.82.0", enforced: false, installing: true }, "main"],
    [{ version: "", enforced: false, installing: false }, "main"],
  ])("choosing settings with the offer %j opens %s", async (update, page) => {
    const bridge = quietBridge().answer("Updates.Current", update);
    const m = await mountStores(bridge);
    await waitFor(() => expect(m.updates().update).toEqual(update));
    await m.act(() => m.actions.chooseSection("settings"));
    expect(m.screen()).toBe("settings");
    expect(m.frame().settingsPage).toBe(page);
    m.unmount();
  });

  it("follows the program's menu events", async () => {
    const bridge = quietBridge();
    const m = await mountStores(bridge);
    await act(async () => bridge.emit("tarnbrook:manage-profiles"));
    expect([m.frame().section, m.frame().settingsPage]).toEqual(["settings", "profiles"]);
    await act(async () => bridge.emit("tarnbrook:open-update"));
    expect(m.frame().settingsPage).toBe("about");
    await act(async () => bridge.emit("tarnbrook:demo-role"));
    expect(m.frame().rolePicker).toMatchObject({ connect: true });
    m.unmount();
  });
});

describe("the screen across a rebuilt page", () => {
  it.each([
    [{ section: "settings", page: "units" }, "settings", "units"],
    [{ section: "spaces" }, "spaces", "main"],
    [{ section: "settings", page: "nowhere" }, "settings", "main"],
    [{ section: "spaces", page: "units" }, "spaces", "main"],
    [{ section: "firstRun" }, "connection", "main"],
    ["settings", "connection", "main"],
    [null, "connection", "main"],
  ])("handed %j, starts on %s (%s) and reports it", async (restored, section, page) => {
    const bridge = quietBridge();
    bridge.restored = restored as typeof bridge.restored;
    const m = await mountStores(bridge);
    expect([m.frame().section, m.frame().settingsPage]).toEqual([section, page]);
    expect(bridge.shown[0]).toEqual(section === "settings" ? { section, page } : { section });
    m.unmount();
  });

  it("reports where the user goes, but not first run or the role picker", async () => {
    const bridge = quietBridge();
    const m = await mountStores(bridge);
    const last = () => bridge.shown[bridge.shown.length - 1];
    await m.act(() => m.actions.chooseSection("spaces"));
    expect(last()).toEqual({ section: "spaces" });
    await m.act(() => m.actions.openSettings("licences"));
    expect(last()).toEqual({ section: "settings", page: "licences" });
    const reports = bridge.shown.length;
    await act(async () => bridge.emit("tarnbrook:demo-role"));
    expect(m.screen()).toBe("rolePicker");
    await m.act(() => m.actions.endRolePicker(false, false));
    bridge.answer("Profiles.List", { profiles: [{ ...workProfile, server: "" }], problem: "" });
    await act(async () => bridge.emit("tarnbrook:profiles"));
    await waitFor(() => expect(m.screen()).toBe("firstRun"));
    expect(bridge.shown.slice(reports).every((s) => s.section === "settings" && s.page === "licences")).toBe(true);
    m.unmount();
  });

  it("hears the program's events by the time it first reports", async () => {
    // The window shell holds a rebuilt page's events until this first report.
    const bridge = quietBridge();
    bridge.showing = (screen) => {
      if (bridge.shown.push(screen) === 1) bridge.emit("tarnbrook:manage-profiles");
    };
    const m = await mountStores(bridge);
    expect([m.frame().section, m.frame().settingsPage]).toEqual(["settings", "profiles"]);
    m.unmount();
  });
});

describe("the update check", () => {
  it("shares a running check, skips one within a minute of success and asks after it", async () => {
    const clock = new Clock();
    const bridge = quietBridge();
    const held = bridge.hold("Updates.Check");
    const m = await mountStores(bridge, null, { now: clock.now });
    let first: Promise<string> = Promise.resolve("x");
    let second: Promise<string> = Promise.resolve("y");
    await act(async () => {
      first = m.stores.updates.actions.check(true);
      second = m.stores.updates.actions.check(true);
    });
    expect(bridge.count("Updates.Check")).toBe(1);
    expect(m.updates().checking).toBe(true);
    let answers: string[] = [];
    await act(async () => {
      held[0].resolve("");
      answers = await Promise.all([first, second]);
    });
    expect(answers).toEqual(["", ""]);
    expect(m.updates()).toMatchObject({ checking: false, checkedAt: clock.time });

    clock.time += 30000;
    await m.act(() => m.stores.updates.actions.check(false));
    expect(bridge.count("Updates.Check")).toBe(1);
    clock.time += 31000;
    bridge.answer("Updates.Check", "");
    await m.act(() => m.stores.updates.actions.check(false));
    expect(bridge.count("Updates.Check")).toBe(2);
    m.unmount();
  });

  it("counts a failed call as updateCheckFailed and keeps the last success", async () => {
    const clock = new Clock();
    const bridge = quietBridge().answer("Updates.Check", "");
    const m = await mountStores(bridge, null, { now: clock.now });
    await m.act(() => m.stores.updates.actions.check(true));
    const success = clock.time;
    clock.time += 90000;
    bridge.fail("Updates.Check");
    let answer = "";
    await m.act(async () => {
      answer = await m.stores.updates.actions.check(true);
    });
    expect(answer).toBe("updateCheckFailed");
    expect(m.updates()).toEqual(expect.objectContaining({ checking: false, checkedAt: success }));
    expect(warned()).toContain("could not check for updates");
    m.unmount();
  });
});

describe("program links", () => {
  const widgetLink = (profileId: string) => ({
    link: null,
    space: null,
    refusal: "",
    widget: { profileId, host: "acme.example", slug: "plant", connect: true },
  });

  it.each([
    ["another profile while disconnected", "p2", disconnected, false, ["Profiles.Switch", "Connection.Connect"]],
    ["another profile while connected", "p2", connected, false, []],
    ["another profile with locked profiles", "p2", disconnected, true, []],
    ["the active profile while signed out", "p1", { ...disconnected, state: "sessionExpired" }, false, ["Connection.Connect"]],
  ])("a widget's link for %s", async (_, profileId, status, locked, made) => {
    const bridge = quietBridge()
      .answer("Connection.Status", status)
      .answer("Profiles.Locks", { profiles: locked, server: false })
      .answer("Profiles.Switch", "")
      .answer("Connection.Connect", "");
    const m = await mountStores(bridge);
    await statusIn(m);
    await waitFor(() => expect(m.profiles().profiles).not.toBeNull());
    bridge.answer("Profiles.TakeLink", widgetLink(profileId));
    await act(async () => bridge.emit("tarnbrook:link"));
    await waitFor(() => expect(m.spaces().open).toEqual({ profileId, host: "acme.example", slug: "plant" }));
    expect(m.frame().section).toBe("spaces");
    const actions = () => bridge.calls.map((c) => c.name).filter((n) => n === "Profiles.Switch" || n === "Connection.Connect");
    await waitFor(() => expect(actions()).toEqual(made));
    m.unmount();
  });

  it("adds a linked profile, goes to the connection and connects when it was added", async () => {
    const bridge = quietBridge().answer("Profiles.AcceptLink", "").answer("Connection.Connect", "");
    const link = { name: "Acme", server: "https://acme.example", host: "acme.example" };
    bridge.answer("Profiles.TakeLink", { link, space: null, widget: null, refusal: "" });
    const m = await mountStores(bridge);
    await statusIn(m);
    await waitFor(() => expect(m.frame().pending?.link).toEqual(link));
    await m.act(() => m.actions.chooseSection("spaces"));
    await m.act(() => m.actions.confirmLink());
    expect(m.frame().pending).toBeNull();
    expect(m.frame().section).toBe("connection");
    expect(bridge.calls.find((c) => c.name === "Profiles.AcceptLink")?.args).toEqual([link]);
    expect(bridge.count("Connection.Connect")).toBe(1);
    m.unmount();
  });

  it("opens a linked space that was added, and the add dialog with the answer otherwise", async () => {
    const space = { link: "https://acme.example/plant", host: "acme.example", slug: "plant" };
    const bridge = quietBridge().answer("Profiles.TakeLink", { link: null, space, widget: null, refusal: "" });
    bridge.answer("Spaces.Add", { outcome: "added", space: { profileId: "p1", host: "acme.example", slug: "plant" } });
    const m = await mountStores(bridge);
    await waitFor(() => expect(m.frame().pending?.space).toEqual(space));
    await m.act(() => m.actions.confirmLink());
    expect(m.spaces().open).toEqual({ profileId: "p1", host: "acme.example", slug: "plant" });
    expect(bridge.calls.find((c) => c.name === "Spaces.Add")?.args).toEqual([space.link, ""]);

    bridge.answer("Spaces.Add", { outcome: "ask", host: "acme.example", profiles: ["p1", "p2"] });
    await act(async () => bridge.emit("tarnbrook:link"));
    await waitFor(() => expect(m.frame().pending?.space).toEqual(space));
    await m.act(() => m.actions.confirmLink());
    expect(m.spaces().adding).toEqual({
      text: "https://acme.example/plant",
      answer: { outcome: "ask", host: "acme.example", profiles: ["p1", "p2"] },
    });
    m.unmount();
  });
});

describe("after an update", () => {
  const releases = [
    { version: "0.82.0", date: "2026-01-01", notes: "Faster." },
    { version: "0.81.5", date: "2025-12-01", notes: "Fixes." },
  ];

  it("shows the newest notes once, hidden behind a link until the link dialog closes", async () => {
    const bridge = quietBridge()
      .answer("ReleaseNotes.TakeUpdated", { from: "0.81.4", to: "0.82.0" })
      .answer("ReleaseNotes.Between", { state: "read", releases });
    const m = await mountStores(bridge);
    await waitFor(() => expect(updatedShowing(m)).toBe(true));
    expect(bridge.calls.find((c) => c.name === "ReleaseNotes.Between")?.args).toEqual(["0.81.4", "0.82.0"]);
    bridge.answer("Profiles.TakeLink", { link: null, space: null, widget: null, refusal: "server" });
    await act(async () => bridge.emit("tarnbrook:link"));
    await waitFor(() => expect(m.frame().pending?.refusal).toBe("server"));
    expect(updatedShowing(m)).toBe(false);
    await m.act(() => m.actions.closeLink());
    expect(updatedShowing(m)).toBe(true);
    await m.act(() => m.actions.showUpdatedNotes());
    expect(updatedShowing(m)).toBe(false);
    expect([m.frame().section, m.frame().settingsPage, m.frame().notesFromUpdate]).toEqual(["settings", "releaseNotes", true]);
    m.unmount();
  });

  it.each([
    ["nothing new", { from: "", to: "" }, { state: "read", releases }],
    ["notes that could not be read", { from: "0.81.4", to: "0.82.0" }, { state: "failed", releases: [] }],
    ["a newest release without notes", { from: "0.81.4", to: "0.82.0" }, { state: "read", releases: [{ ...releases[0], notes: "" }] }],
  ])("shows no dialog for %s", async (_, range, view) => {
    const bridge = quietBridge();
    const took = bridge.hold("ReleaseNotes.TakeUpdated");
    const between = bridge.hold("ReleaseNotes.Between");
    const m = await mountStores(bridge);
    await act(async () => took[0].resolve(range));
    if (range.to !== "") {
      await waitFor(() => expect(between).toHaveLength(1));
      await act(async () => between[0].resolve(view));
    }
    expect(between).toHaveLength(range.to === "" ? 0 : 1);
    expect(updatedShowing(m)).toBe(false);
    m.unmount();
  });
});

describe("the session", () => {
  it("measures the length from when the window first saw the end, and anew after an extension", async () => {
    const clock = new Clock(Date.parse("2026-01-01T10:00:00Z"));
    const bridge = quietBridge();
    const m = await mountStores(bridge, null, { now: clock.now });
    const at = (expiry: string) => ({ ...connected, sessionExpiresAt: expiry });
    await act(async () => bridge.emit("tarnbrook:status", at("2026-01-01T12:00:00Z")));
    expect(m.connection().session?.length).toBe(2 * 3600e3);
    clock.time += 3600e3;
    await act(async () => bridge.emit("tarnbrook:status", { ...at("2026-01-01T12:00:00Z"), serverReachable: false }));
    expect(m.connection().session?.length).toBe(2 * 3600e3);
    await act(async () => bridge.emit("tarnbrook:status", at("2026-01-01T15:00:00Z")));
    expect(m.connection().session?.length).toBe(4 * 3600e3);
    await act(async () => bridge.emit("tarnbrook:status", disconnected));
    expect(m.connection().session).toBeNull();
    m.unmount();
  });

  it("ends busy after a failed extension, and cancels a running one when the offer goes", async () => {
    const clock = new Clock(Date.parse("2026-01-01T10:00:00Z"));
    const bridge = quietBridge()
      .answer("Connection.Status", { ...connected, sessionExpiresAt: "2026-01-01T12:00:00Z" })
      .answer("Connection.CancelExtend", null)
      .fail("Connection.ExtendSession");
    const m = await mountStores(bridge, null, { now: clock.now });
    await waitFor(() => expect(m.connection().offered).toBe(true));
    await m.act(() => m.actions.extendSession());
    expect(m.connection().extension).toEqual({ busy: false, failed: true });
    expect(warned()).toContain("could not extend the session");

    bridge.hold("Connection.ExtendSession");
    await m.act(() => void m.actions.extendSession());
    expect(m.connection().extension.busy).toBe(true);
    await act(async () => bridge.emit("tarnbrook:status", disconnected));
    await waitFor(() => expect(bridge.count("Connection.CancelExtend")).toBe(1));
    expect(m.connection().extension.failed).toBe(false);
    m.unmount();
  });
});

describe("first run", () => {
  const base: FirstRunFacts = {
    status: { ...disconnected, server: "" } as FirstRunFacts["status"],
    active: { ...workProfile, server: "" },
    profiles: [{ ...workProfile, server: "" }],
    serverLocked: false,
    demoProfileId: "",
    demoHasRole: false,
    offersCancel: false,
  };
  const demoProfile = { ...workProfile, id: "demo", demo: true, server: "https://demo.example" };
  it.each<[string, Partial<FirstRunFacts>, boolean]>([
    ["a profile without a server", {}, true],
    ["no status yet", { status: null }, false],
    ["the service unavailable", { status: { ...disconnected, state: "serviceUnavailable" } }, false],
    ["no active profile", { active: undefined }, false],
    ["a locked server", { serverLocked: true }, false],
    ["an attempt under way", { offersCancel: true }, false],
    ["another profile with a server", { profiles: [{ ...workProfile, server: "" }, { ...workProfile, id: "p2", active: false }] }, false],
    ["the demo profile without a role", { active: demoProfile, profiles: [demoProfile], demoProfileId: "demo" }, true],
    ["the demo profile with a role", { active: demoProfile, profiles: [demoProfile], demoProfileId: "demo", demoHasRole: true }, false],
  ])("with %s is %s", (_, change, expected) => {
    expect(firstRunApplies({ ...base, ...change })).toBe(expected);
  });
});

describe("the settings pages' actions", () => {
  it.each([
    ["setKeepInMenuBar", "Preferences.SetQuitOnClose", [false], [true], "could not set keep in the menu bar"],
    ["setLanguage", "Preferences.SetLanguage", ["pl"], ["pl"], "could not set the language"],
    ["setUnitsSystem", "Preferences.SetUnitsSystem", ["us"], ["us"], "could not set the units"],
    ["setUnit", "Preferences.SetUnit", ["temperature", "fahrenheit"], ["temperature", "fahrenheit"], "could not set a unit"],
    ["openDocumentation", "About.OpenDocumentation", [], [], "could not open the documentation"],
    ["openNotesLink", "ReleaseNotes.OpenLink", ["https://tarnbrook.example/n"], ["https://tarnbrook.example/n"], "could not open a link in the release notes"],
  ])("%s calls %s and reports its failure", async (action, call, args, sent, phrase) => {
    const bridge = quietBridge().fail(call);
    const m = await mountStores(bridge);
    await m.act(() => (m.settings() as unknown as Record<string, (...a: unknown[]) => unknown>)[action](...args));
    await waitFor(() => expect(warned()).toContain(phrase));
    expect(bridge.calls.find((c) => c.name === call)?.args).toEqual(sent);
    m.unmount();
  });

  it("takes open at login from the answer and keeps it when the change fails", async () => {
    const bridge = quietBridge().answer("Computer.SetOpenAtLogin", { supported: true, on: true });
    const m = await mountStores(bridge);
    await waitFor(() => expect(m.preferences().openAtLogin).toEqual({ supported: true, on: false }));
    await m.act(() => m.settings().setOpenAtLogin(true));
    expect(m.preferences().openAtLogin).toEqual({ supported: true, on: true });
    bridge.fail("Computer.SetOpenAtLogin");
    await m.act(() => m.settings().setOpenAtLogin(false));
    expect(warned()).toContain("could not set open at login");
    expect(m.preferences().openAtLogin).toEqual({ supported: true, on: true });
    m.unmount();
  });

  it("turns release candidates on in the channel only when the service agreed", async () => {
    const bridge = quietBridge().answer("Updates.SetReleaseCandidates", "serviceUnavailable");
    const m = await mountStores(bridge);
    await statusIn(m);
    await m.act(() => m.settings().setReleaseCandidates(true));
    expect(m.updates().channel).toEqual({ supported: false, releaseCandidates: false });
    bridge.answer("Updates.SetReleaseCandidates", "");
    await m.act(() => m.settings().setReleaseCandidates(true));
    expect(m.updates().channel).toEqual({ supported: true, releaseCandidates: true });
    m.unmount();
  });
});

describe("sections and their concerns", () => {
  // Each section renders again for a change in what it shows, and only then.
  it("renders the connection screen for a new status but not for new preferences, and the settings for both", async () => {
    const bridge = quietBridge();
    const renders = { connection: 0, settings: 0 };
    const m = await mountStores(
      bridge,
      <>
        <Profiler id="connection" onRender={() => renders.connection++}>
          <ConnectionSection />
        </Profiler>
        <Profiler id="settings" onRender={() => renders.settings++}>
          <SettingsMain onPage={() => {}} />
        </Profiler>
      </>,
    );
    await statusIn(m);
    await waitFor(() => expect(m.preferences().units?.choice.system).toBe("site"));
    const before = { ...renders };
    bridge.answer("Preferences.Units", { choice: { system: "us" } });
    await act(async () => bridge.emit("tarnbrook:preferences"));
    await waitFor(() => expect(m.preferences().units?.choice.system).toBe("us"));
    expect(renders.connection).toBe(before.connection);
    expect(renders.settings).toBeGreaterThan(before.settings);
    await act(async () => bridge.emit("tarnbrook:status", connected));
    expect(renders.connection).toBeGreaterThan(before.connection);
    m.unmount();
  });
});

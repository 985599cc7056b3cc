import { act } from "react";
import { waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { quietBridge, workProfile } from "../test/fakebridge";
import { mountSettings, watchWarnings } from "../test/settings";

const warned = watchWarnings();

const home = { ...workProfile, id: "p2", name: "Home", server: "home.example", active: false, first: false };
const lab = { ...workProfile, id: "p3", name: "Lab", server: "", active: false, first: false };
const first = { ...workProfile, id: "p0", name: "First", server: "first.example", active: false, first: true };

function withProfiles(...profiles: (typeof workProfile)[]) {
  return quietBridge().answer("Profiles.List", { profiles, problem: "" });
}

// The buttons at the end of a profile's row.
function rowButtons(container: HTMLElement, name: string): string[] {
  const title = [...container.querySelectorAll("span")].find(
    (s) => s.textContent === name && s.parentElement?.firstElementChild === s,
  );
  const row = title?.parentElement?.parentElement;
  return [...(row?.querySelectorAll("button") ?? [])].map((b) => b.textContent ?? "");
}

describe("the profiles page", () => {
  it("marks the profile in use, never offers to remove the first one, and names a server-less one", async () => {
    const m = await mountSettings(withProfiles(workProfile, first, home, lab), "profiles");
    const { container, en } = m;
    await waitFor(() => expect(rowButtons(container, "Home")).toEqual([en("profilesPage.use"), en("profilesPage.remove")]));
    expect(rowButtons(container, "Work")).toEqual([]);
    expect(m.text()).toContain(en("profiles.inUse"));
    expect(rowButtons(container, "First")).toEqual([en("profilesPage.use")]);
    expect(m.text()).toContain(en("profiles.noServer"));
    m.unmount();
  });

  it("removes after confirmation, shows the service's refusal and ends the confirmation whatever the answer", async () => {
    const bridge = withProfiles(workProfile, home).answer("Profiles.Remove", "activeProfile");
    const m = await mountSettings(bridge, "profiles");
    await m.click(m.en("profilesPage.remove"));
    expect(m.text()).toContain(m.en("profilesPage.removeConfirm", { name: "Home" }));
    await m.click(m.en("profilesPage.removeYes"));
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe(m.en("problem.activeProfile")));
    expect(bridge.calls.find((c) => c.name === "Profiles.Remove")?.args).toEqual(["p2"]);
    expect(m.text()).not.toContain(m.en("profilesPage.removeConfirm", { name: "Home" }));
    m.unmount();
  });

  it("holds its buttons while a call runs and frees them when the call fails outright", async () => {
    const bridge = withProfiles(workProfile, home);
    const held = bridge.hold("Profiles.Switch");
    const m = await mountSettings(bridge, "profiles");
    const use = () => m.buttons(m.en("profilesPage.use"))[0];
    await m.click(use());
    expect(use().disabled).toBe(true);
    held[0].reject(new Error("bridge gone"));
    await waitFor(() => expect(use().disabled).toBe(false));
    expect(warned()).toContain("could not switch the profile");
    expect(m.container.querySelector('[role="alert"]')).toBeNull();
    m.unmount();
  });

  it("adds a profile: blank servers cannot be sent, a blank name goes as empty, a refusal keeps the form", async () => {
    const bridge = withProfiles(workProfile).answer("Profiles.Add", "nameTaken");
    const m = await mountSettings(bridge, "profiles");
    await m.click(m.en("profilesPage.add"));
    const save = () => m.buttons(m.en("profilesPage.save"))[0];
    await m.type(m.en("profilesPage.server"), "   ");
    expect(save().disabled).toBe(true);
    const server = await m.type(m.en("profilesPage.server"), " lab.example ");
    const name = await m.type(m.en("profilesPage.name"), "   ");
    expect(save().disabled).toBe(false);
    await m.submit();
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe(m.en("problem.nameTaken")));
    expect(bridge.calls.find((c) => c.name === "Profiles.Add")?.args).toEqual(["", " lab.example "]);
    expect(server.value).toBe(" lab.example ");
    expect(name.value).toBe("   ");

    bridge.answer("Profiles.Add", "");
    await m.submit();
    await waitFor(() => expect(m.container.querySelector("form")).toBeNull());
    await m.click(m.en("profilesPage.add"));
    expect(m.container.querySelectorAll<HTMLInputElement>("input")[0].value).toBe("");
    m.unmount();
  });

  it("lets nothing change the profiles while the organisation locks them", async () => {
    const bridge = withProfiles(workProfile, home).answer("Profiles.Locks", { profiles: true, server: false });
    const m = await mountSettings(bridge, "profiles");
    await waitFor(() => expect(m.buttons(m.en("profilesPage.use"))[0].disabled).toBe(true));
    expect(m.buttons(m.en("profilesPage.remove"))[0].disabled).toBe(true);
    expect(m.buttons(m.en("profilesPage.add"))[0].disabled).toBe(true);
    m.unmount();
  });
});

describe("the server page", () => {
  it("starts from the active server, shows a refusal, and goes back to the main page once saved", async () => {
    const bridge = quietBridge().answer("Profiles.SetServer", "invalidServer");
    const m = await mountSettings(bridge, "server");
    await waitFor(() => expect(m.container.querySelector<HTMLInputElement>("input")?.value).toBe(workProfile.server));
    await m.type(m.en("serverPage.label"), "other.example");
    await m.submit();
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe(m.en("problem.invalidServer")));
    expect(bridge.calls.find((c) => c.name === "Profiles.SetServer")?.args).toEqual(["other.example"]);
    bridge.answer("Profiles.SetServer", "");
    await m.submit();
    await waitFor(() => expect(m.frame().settingsPage).toBe("main"));
    m.unmount();
  });

  it("cannot save a blank or locked server, and is free again after the call fails outright", async () => {
    const bridge = quietBridge().fail("Profiles.SetServer");
    const m = await mountSettings(bridge, "server");
    const save = () => m.buttons(m.en("serverPage.save"))[0];
    await m.type(m.en("serverPage.label"), "  ");
    expect(save().disabled).toBe(true);
    await m.type(m.en("serverPage.label"), "other.example");
    await m.submit();
    await waitFor(() => expect(warned()).toContain("could not change the server"));
    await waitFor(() => expect(save().disabled).toBe(false));
    expect(m.frame().settingsPage).toBe("server");
    m.unmount();

    const locked = quietBridge().answer("Profiles.Locks", { profiles: false, server: true });
    const l = await mountSettings(locked, "server");
    await waitFor(() => expect(l.buttons(l.en("serverPage.save"))[0].disabled).toBe(true));
    l.unmount();
  });
});

describe("the sign-in page", () => {
  it("only says the browser is used when the organisation offers no Microsoft sign-in", async () => {
    const m = await mountSettings(quietBridge(), "signIn");
    await m.shows(m.en("signInPage.browserOnly"));
    expect(m.container.querySelector('input[name="signIn"]')).toBeNull();
    m.unmount();
  });

  it("shows a pick at once and returns to the stored method when the service refuses it", async () => {
    const bridge = quietBridge()
      .answer("Profiles.SignInOptions", { method: "", microsoft: true })
      .answer("Profiles.SetSignInMethod", "locked");
    const held = bridge.hold("Profiles.SetSignInMethod");
    const m = await mountSettings(bridge, "signIn");
    const checked = () => m.container.querySelector<HTMLInputElement>('input[name="signIn"]:checked')?.value;
    await waitFor(() => expect(checked()).toBe(""));
    await m.click(m.byText(`${m.en("signInPage.browser")} ${m.en("signInPage.browserHelp")}`));
    expect(checked()).toBe("browser");
    held[0].resolve("locked");
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe(m.en("problem.locked")));
    expect(checked()).toBe("");
    expect(bridge.calls.find((c) => c.name === "Profiles.SetSignInMethod")?.args).toEqual(["p1", "browser"]);
    m.unmount();
  });

  it("says no link is needed for a signed-in profile, and frees the button when copying fails outright", async () => {
    const bridge = quietBridge().answer("Connection.CopySignInLink", { copied: false, problem: "" });
    const m = await mountSettings(bridge, "signIn");
    await m.click(m.en("signInPage.copyLink"));
    await waitFor(() =>
      expect(m.container.querySelector('[role="status"]')?.textContent).toBe(m.en("signInPage.noSignInNeeded")),
    );
    bridge.fail("Connection.CopySignInLink");
    await m.click(m.en("signInPage.copyLink"));
    await waitFor(() => expect(warned()).toContain("could not copy the sign-in link"));
    await waitFor(() => expect(m.buttons(m.en("signInPage.copyLink"))[0].disabled).toBe(false));
    m.unmount();
  });
});

describe("the settings main page", () => {
  const rowValue = (m: Awaited<ReturnType<typeof mountSettings>>, title: string) =>
    m.all<HTMLButtonElement>("button").find((b) => b.querySelector("span > span")?.textContent === title);

  it("offers the sign-in page only for a profile with a server that is not the demo", async () => {
    const cases = [
      { profile: workProfile, signIn: true },
      { profile: { ...workProfile, server: "" }, signIn: false },
      { profile: { ...workProfile, demo: true, server: "demo.example" }, signIn: false },
    ];
    for (const { profile, signIn } of cases) {
      const m = await mountSettings(withProfiles(profile), "main");
      await waitFor(() => expect(rowValue(m, m.en("settings.profiles"))?.textContent).toContain(profile.name));
      expect(!!rowValue(m, m.en("settings.signIn")), JSON.stringify(profile)).toBe(signIn);
      m.unmount();
    }
  });

  it("shows what the organisation locks as locked and does not open it", async () => {
    const bridge = quietBridge().answer("Profiles.Locks", { profiles: true, server: true });
    const m = await mountSettings(bridge, "main");
    for (const title of [m.en("settings.profiles"), m.en("settings.changeServer")]) {
      await waitFor(() => expect(rowValue(m, title)?.disabled).toBe(true));
      expect(rowValue(m, title)?.textContent).toContain(m.en("settings.locked"));
    }
    m.unmount();
  });

  it("names the sign-in method once the options are known", async () => {
    const bridge = quietBridge().answer("Profiles.SignInOptions", { method: "", microsoft: true });
    const m = await mountSettings(bridge, "main");
    await waitFor(() =>
      expect(rowValue(m, m.en("settings.signIn"))?.textContent).toContain(m.en("settings.signInMicrosoft")),
    );
    m.unmount();
  });
});

describe("the settings pages, on each system", () => {
  afterEach(() => {
    document.documentElement.className = "";
  });

  // Where the program stays while its window is closed, in the system's own
  // words: only macOS has a menu bar.
  const places: [string, string, "menu bar" | "notification area"][] = [
    ["platform-darwin", "en", "menu bar"],
    ["platform-linux", "en", "notification area"],
    ["platform-linux", "es", "notification area"],
    ["platform-linux", "pl", "notification area"],
    ["platform-windows", "en", "notification area"],
  ];
  it.each(places)("on a page marked %s, in %s, speaks of the %s", async (mark, language, place) => {
    document.documentElement.className = mark;
    // Each text in its menu-bar and its notification-area wording.
    const pairs = [
      ["settings.keepInMenuBar", "settings.keepInNotificationArea"],
      ["settings.keepInMenuBarHelp", "settings.keepInNotificationAreaHelp"],
      ["languagePage.intro", "languagePage.introNotificationArea"],
    ];
    const keys = pairs.map(([menuBar, area]) => (place === "menu bar" ? menuBar : area));
    const other = pairs.map(([menuBar, area]) => (place === "menu bar" ? area : menuBar));
    const shown: string[] = [];
    let t = (key: string) => key;
    for (const page of ["main", "language"] as const) {
      const m = await mountSettings(quietBridge(), page);
      await act(async () => void (await m.i18n.changeLanguage(language)));
      shown.push(m.text());
      t = m.en;
      m.unmount();
    }
    const text = shown.join(" ");
    const words = (list: string[]) => list.map((key) => t(key));
    for (const word of words(keys)) expect(text).toContain(word);
    for (const word of words(other)) expect(text).not.toContain(word);
  });
});

describe("the settings rows, as a screen reader reads them", () => {
  afterEach(() => {
    document.documentElement.className = "";
  });

  // A button row is named by its lines, each a word apart; a switch or a
  // choice by its title, described by its help line. Named by their content,
  // the lines ran together for a screen reader ("Profilesdefault").
  it.each(["en", "es", "pl"])("names each row by its lines, a word apart, in %s", async (language) => {
    document.documentElement.className = "platform-linux";
    const bridge = quietBridge().answer("Profiles.SignInOptions", { method: "browser", microsoft: true });
    const m = await mountSettings(bridge, "main");
    await act(async () => void (await m.i18n.changeLanguage(language)));
    const t = m.en;
    const rows: [string, string, string][] = [
      ["button", `${t("settings.profiles")} Work`, ""],
      ["button", `${t("settings.changeServer")} https://tarnbrook.example`, ""],
      ["button", `${t("settings.signIn")} ${t("settings.signInBrowser")}`, ""],
      ["button", `${t("settings.language")} ${t("settings.followComputer")}`, ""],
      ["button", `${t("settings.units")} ${t("settings.unitsHelp")} ${t("units.system.site")}`, ""],
      ["switch", t("settings.openAtLogin"), ""],
      ["switch", t("settings.keepInNotificationArea"), t("settings.keepInNotificationAreaHelp")],
    ];
    const view = within(m.container);
    await waitFor(() => view.getByRole("button", { name: rows[2][1] }));
    for (const [role, name, description] of rows) {
      expect(() => view.getByRole(role, { name, description }), `${role} ${JSON.stringify(name)}`).not.toThrow();
    }
    m.unmount();

    const signIn = await mountSettings(bridge, "signIn");
    await act(async () => void (await signIn.i18n.changeLanguage(language)));
    const page = within(signIn.container);
    await waitFor(() => page.getByRole("radio", { name: t("signInPage.microsoft"), description: t("signInPage.microsoftHelp") }));
    const browser = page.getByRole<HTMLInputElement>("radio", { name: t("signInPage.browser"), description: t("signInPage.browserHelp") });
    expect(browser.checked).toBe(true);
    signIn.unmount();
  });
});

import { act } from "react";
import { waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { quietBridge } from "../test/fakebridge";
import { Clock } from "../test/mount";
import { mountSettings, watchWarnings } from "../test/settings";
import { formatReleaseDate } from "./releasenotes";

const warned = watchWarnings();

const release = (version: string, notes = `Notes of ${version}.`, date = "") => ({ version, date, notes });

function offering(version: string, releases: ReturnType<typeof release>[], app = "2.8.0") {
  return quietBridge()
    .answer("About.Versions", { app, engine: "0.81.4" })
    .answer("Updates.Current", { version, enforced: false, installing: false })
    .answer("Updates.Check", "")
    .answer("ReleaseNotes.Between", { state: "read", releases });
}

describe("the about page", () => {
  it("checks once when opened twice within a minute, while check now always asks", async () => {
    const clock = new Clock();
    const bridge = quietBridge().answer("Updates.Check", "");
    const m = await mountSettings(bridge, "about", { now: clock.now });
    await waitFor(() => expect(m.updates().checkedAt).toBe(clock.time));
    await act(async () => m.stores.actions.setSettingsPage("main"));
    clock.time += 30000;
    await act(async () => m.stores.actions.setSettingsPage("about"));
    await m.shows(m.en("aboutPage.checkNow"));
    expect(bridge.count("Updates.Check")).toBe(1);
    await m.click(m.en("aboutPage.checkNow"));
    await waitFor(() => expect(bridge.count("Updates.Check")).toBe(2));
    m.unmount();
  });

  it("offers a release candidate with its chip and says how it came, reading notes from the running version", async () => {
    const bridge = offering("2.9.0-rc.1", [release("2.9.0-rc.1", ""), release("2.8.1")]);
    const m = await mountSettings(bridge, "about");
    await m.shows(m.en("aboutPage.availableTitle", { version: "2.9.0-rc.1" }));
    await m.shows(m.en("aboutPage.notesSince", { count: 2, version: "2.8.0" }));
    expect(m.text()).toContain(m.en("aboutPage.testVersion"));
    expect(m.text()).toContain(m.en("aboutPage.candidateHow"));
    expect(m.text()).toContain(m.en("aboutPage.noNotesCandidate"));
    expect(bridge.calls.find((c) => c.name === "ReleaseNotes.Between")?.args).toEqual(["2.8.0", "2.9.0-rc.1"]);
    m.unmount();
  });

  it("reads the notes of a range once across visits, and again on retry after a failure", async () => {
    const bridge = offering("2.9.0", []).answer("ReleaseNotes.Between", { state: "failed", releases: [] });
    const m = await mountSettings(bridge, "about");
    await m.shows(m.en("aboutPage.notesFailedInstall"));
    await act(async () => m.stores.actions.setSettingsPage("main"));
    await act(async () => m.stores.actions.setSettingsPage("about"));
    await m.shows(m.en("aboutPage.notesFailedInstall"));
    expect(bridge.count("ReleaseNotes.Between")).toBe(1);
    bridge.answer("ReleaseNotes.Between", { state: "read", releases: [release("2.9.0", "**Faster** start.")] });
    await m.click(m.en("aboutPage.tryAgain"));
    await waitFor(() => expect(m.container.querySelector("strong")?.textContent).toBe("Faster"));
    expect(bridge.count("ReleaseNotes.Between")).toBe(2);
    m.unmount();
  });

  it("frees the install button when installing fails outright, and offers the download after updateFailed", async () => {
    const bridge = offering("2.9.0", [release("2.9.0")]);
    const held = bridge.hold("Updates.Install");
    const m = await mountSettings(bridge, "about");
    const install = () => m.buttons(m.en("aboutPage.install"))[0];
    await waitFor(() => expect(install()).toBeDefined());
    await m.click(install());
    expect(install().disabled).toBe(true);
    held[0].reject(new Error("bridge gone"));
    await waitFor(() => expect(install().disabled).toBe(false));
    expect(warned()).toContain("could not install the update");
    expect(m.buttons(m.en("aboutPage.download"))).toHaveLength(0);
    await m.click(install());
    held[1].resolve("updateFailed");
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe(m.en("problem.updateFailed")));
    expect(m.buttons(m.en("aboutPage.download"))).toHaveLength(1);
    m.unmount();
  });

  it("locks the release-candidate switch with the server", async () => {
    const bridge = quietBridge()
      .answer("Updates.Check", "")
      .answer("Updates.Channel", { supported: true, releaseCandidates: false })
      .answer("Profiles.Locks", { profiles: false, server: true });
    const m = await mountSettings(bridge, "about");
    await waitFor(() => expect(m.container.querySelector<HTMLInputElement>('[role="switch"]')?.disabled).toBe(true));
    expect(m.text()).toContain(m.en("settings.locked"));
    m.unmount();
  });
});

describe("the release notes page", () => {
  it("shows the newest two until asked for all, marks the offer and docks the install", async () => {
    const bridge = offering("2.9.0", [release("2.9.0"), release("2.8.2"), release("2.8.1")]);
    const m = await mountSettings(bridge, "releaseNotes");
    const versions = () => m.all("section[aria-label]").map((s) => s.getAttribute("aria-label"));
    await waitFor(() => expect(versions()).toEqual(["2.9.0", "2.8.2"]));
    expect(m.text()).toContain(m.en("notesPage.recommended"));
    expect(m.text()).toContain(m.en("notesPage.comesWith"));
    expect(m.text()).toContain(m.en("notesPage.dockHow", { version: "2.9.0" }));
    expect(m.text()).toContain(m.en("notesPage.range", { count: 3, from: "2.8.0", to: "2.9.0" }));
    await m.click(m.en("notesPage.showAll", { count: 3 }));
    expect(versions()).toEqual(["2.9.0", "2.8.2", "2.8.1"]);
    expect(m.buttons(m.en("notesPage.showNewest"))).toHaveLength(1);
    m.unmount();
  });

  it("marks the installed release when nothing is offered, and goes back to the about page", async () => {
    const bridge = offering("", [release("2.8.0")]);
    const m = await mountSettings(bridge, "releaseNotes");
    await m.shows(m.en("notesPage.installed"));
    expect(bridge.calls.find((c) => c.name === "ReleaseNotes.Between")?.args).toEqual(["", "2.8.0"]);
    expect(m.text()).not.toContain(m.en("notesPage.dockHow", { version: "2.8.0" }));
    await m.click(m.en("notesPage.back"));
    expect(m.frame().settingsPage).toBe("about");
    m.unmount();
  });

  it("shows what the last update brought when its dialog sent the user here", async () => {
    const bridge = offering("", [release("2.8.0", "New **glass**."), release("2.7.1")]).answer(
      "ReleaseNotes.TakeUpdated",
      { from: "2.7.0", to: "2.8.0" },
    );
    const m = await mountSettings(bridge, "main");
    await act(async () => m.stores.actions.showUpdatedNotes());
    await waitFor(() =>
      expect(m.all("section[aria-label]").map((s) => s.getAttribute("aria-label"))).toEqual(["2.8.0", "2.7.1"]),
    );
    expect(m.text()).toContain(m.en("notesPage.range", { count: 2, from: "2.7.0", to: "2.8.0" }));
    expect(m.text()).toContain(m.en("notesPage.installed"));
    m.unmount();
  });

  it("hands an https link to the program's opener and never links anything else", async () => {
    const notes = "See [the guide](https://tarnbrook.example/guide) or [plain](http://tarnbrook.example/).";
    const bridge = offering("", [release("2.8.0", notes)]).answer("ReleaseNotes.OpenLink", "");
    const m = await mountSettings(bridge, "releaseNotes");
    await m.shows("or plain.");
    const links = m.all<HTMLAnchorElement>("a");
    expect(links.map((a) => a.textContent)).toEqual(["the guide"]);
    expect(m.text()).toContain("or plain.");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => links[0].dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(bridge.calls.find((c) => c.name === "ReleaseNotes.OpenLink")?.args).toEqual([
      "https://tarnbrook.example/guide",
    ]);
    m.unmount();
  });
});

describe("release dates", () => {
  it.each([
    ["2026-03-05", "en", "5 March 2026"],
    ["2026-03-05", "es", "5 de marzo de 2026"],
    ["March 2026", "en", "March 2026"],
    ["2026-3-5", "en", "2026-3-5"],
    ["2026-13-40", "en", "2026-13-40"],
  ])("%s in %s reads %s", (text, language, expected) => {
    expect(formatReleaseDate(text, language)).toBe(expected);
  });
});

describe("the licences page", () => {
  const notice = (name: string) => ({ name, version: "1.0.0", licence: "MIT", text: `Text of ${name}` });
  const named = (name: string) => ({ name, version: "1.0.0", licence: "MIT" });

  it("shows one notice's text at a time and hides it on a second press", async () => {
    const bridge = quietBridge().answer("Licences.List", [notice("alpha"), notice("Beta")]);
    const m = await mountSettings(bridge, "licences");
    await waitFor(() => expect(m.buttons(m.en("licencesPage.show", named("alpha")))).toHaveLength(1));
    await m.click(m.en("licencesPage.show", named("alpha")));
    expect(m.all("pre").map((p) => p.textContent)).toEqual(["Text of alpha"]);
    await m.click(m.en("licencesPage.show", named("Beta")));
    expect(m.all("pre").map((p) => p.textContent)).toEqual(["Text of Beta"]);
    expect(m.byText(m.en("licencesPage.hide", named("Beta"))).getAttribute("aria-expanded")).toBe("true");
    await m.click(m.en("licencesPage.hide", named("Beta")));
    expect(m.all("pre")).toHaveLength(0);
    m.unmount();
  });

  // A row is spoken by its label, so the label says what the row shows, in
  // the order it shows it, whichever way it is turned and in every language.
  // A licence its file names in words no reader knows is said to be in the
  // file, never shown as a placeholder.
  it.each(["en", "es", "pl"])("speaks each row's visible words in %s", async (language) => {
    const bridge = quietBridge().answer("Licences.List", [
      { name: "@fontsource/ibm-plex-mono", version: "5.3.2", licence: "OFL-1.1", text: "…" },
      { name: "libcurl4", version: "7.88.1-10+deb12u14", licence: "curl", text: "…" },
      { name: "libtoast1", version: "0.8.1-1", licence: "", text: "…" },
    ]);
    const m = await mountSettings(bridge, "licences");
    await waitFor(() => expect(m.all("button[aria-expanded]")).toHaveLength(3));
    await act(async () => void (await m.i18n.changeLanguage(language)));
    await m.click(m.all<HTMLButtonElement>("button[aria-expanded]")[1]);
    const rows = m.all<HTMLButtonElement>("button[aria-expanded]");
    expect(rows).toHaveLength(3);
    const inFile = m.i18n.t("licencesPage.inFile");
    expect(rows[2].textContent).toContain(inFile);
    for (const row of rows) {
      const name = row.getAttribute("aria-label") ?? "";
      const words = [...row.querySelectorAll("span")]
        .filter((span) => span.children.length === 0)
        .map((span) => span.textContent ?? "");
      expect(words.length).toBe(row === rows[2] ? 2 + inFile.split(" ").length : 3);
      let from = 0;
      for (const word of words) {
        const at = name.indexOf(word, from);
        expect(at, `${JSON.stringify(word)} in ${JSON.stringify(name)}`).toBeGreaterThanOrEqual(from);
        from = at + word.length;
      }
    }
    expect(rows.map((r) => r.getAttribute("aria-label"))).toEqual([
      m.i18n.t("licencesPage.show", { name: "@fontsource/ibm-plex-mono", version: "5.3.2", licence: "OFL-1.1" }),
      m.i18n.t("licencesPage.hide", { name: "libcurl4", version: "7.88.1-10+deb12u14", licence: "curl" }),
      m.i18n.t("licencesPage.show", { name: "libtoast1", version: "0.8.1-1", licence: inFile }),
    ]);
    m.unmount();
  });

  it("says the build carries no notices when the list cannot be read", async () => {
    const m = await mountSettings(quietBridge().fail("Licences.List"), "licences");
    await waitFor(() => expect(warned()).toContain("could not read the licence notices"));
    await m.shows(m.en("licencesPage.none"));
    m.unmount();
  });
});

describe("the language page", () => {
  it("offers the computer's language first and stores an empty choice for it", async () => {
    const bridge = quietBridge()
      .answer("Preferences.Languages", [
        { code: "en", name: "English" },
        { code: "pl", name: "Polski" },
      ])
      .answer("Preferences.Get", { language: "pl" })
      .answer("Preferences.ComputerLanguage", "en")
      .answer("Preferences.SetLanguage", null);
    const m = await mountSettings(bridge, "language");
    await waitFor(() => expect(m.all<HTMLInputElement>('input[name="language"]:checked').map((r) => r.value)).toEqual(["pl"]));
    const radios = m.all<HTMLInputElement>('input[name="language"]');
    expect(radios.map((r) => [r.value, r.checked])).toEqual([
      ["", false],
      ["en", false],
      ["pl", true],
    ]);
    expect(m.text()).toContain(m.en("languagePage.followComputer", { name: "English" }));
    await act(async () => radios[0].click());
    await waitFor(() => expect(bridge.calls.find((c) => c.name === "Preferences.SetLanguage")?.args).toEqual([""]));
    m.unmount();
  });
});

const unitsView = (system: string, converted: boolean) => ({
  choice: { system },
  shown: system === "us" ? { temperature: "degF", flow: "gal/min" } : { temperature: "degC", flow: "m3/h" },
  quantities: [
    { quantity: "temperature", units: [{ id: "degC", key: "degC" }, { id: "degF", key: "degF" }] },
    { quantity: "flow", units: [{ id: "m3/h", key: "m3h" }, { id: "gal/min", key: "galmin" }] },
  ],
  metric: { temperature: "degC", flow: "m3/h" },
  us: { temperature: "degF", flow: "gal/min" },
  example: converted
    ? { siteValue: "138.1", siteMargin: "26.9", siteUnit: "degC", value: "280.6", margin: "48.4", unit: "degF", converted }
    : { siteValue: "138.1", siteMargin: "26.9", siteUnit: "degC", value: "138.1", margin: "26.9", unit: "degC", converted },
});

describe("the units page", () => {
  it("shows only its title until the units are read", async () => {
    const bridge = quietBridge();
    bridge.hold("Preferences.Units");
    const m = await mountSettings(bridge, "units");
    expect(m.all("h1").map((h) => h.textContent)).toEqual([m.en("settings.units")]);
    expect(m.all("input")).toHaveLength(0);
    m.unmount();
  });

  it("names each system's units, and a change reads the view again so the example converts at once", async () => {
    const bridge = quietBridge().answer("Preferences.Units", unitsView("site", false));
    bridge.answer("Preferences.SetUnitsSystem", () => {
      bridge.answer("Preferences.Units", unitsView("us", true));
      queueMicrotask(() => bridge.emit("tarnbrook:preferences"));
      return null;
    });
    const m = await mountSettings(bridge, "units");
    await m.shows("°C · m³/h");
    expect(m.text()).toContain("°F · gal/min");
    expect(m.text()).toContain(m.en("spaces.atSite", { text: "138.1 ± 26.9 °C" }));
    const us = m.all<HTMLInputElement>('input[name="units"]').find((r) => r.value === "us")!;
    await act(async () => us.click());
    await m.shows("280.6 ± 48.4 °F");
    expect(bridge.calls.find((c) => c.name === "Preferences.SetUnitsSystem")?.args).toEqual(["us"]);
    expect(m.all<HTMLInputElement>('input[name="unit-temperature"]:checked').map((r) => r.value)).toEqual(["degF"]);
    m.unmount();
  });
});

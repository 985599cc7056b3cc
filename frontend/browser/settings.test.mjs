// The settings pages in headless Chromium, against a fake bridge that keeps
// state the way the program does: a change is stored, then announced with
// the program's event, and the page reads it again.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { pageSuite, startAnswers } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const catalogue = (language) =>
  JSON.parse(readFileSync(fileURLToPath(new URL(`../../locales/${language}.json`, import.meta.url)), "utf8"));
const en = catalogue("en");
const pl = catalogue("pl");
const text = (book, key) => key.split(".").reduce((node, part) => node?.[part], book);

// Runs in the page before its scripts: the program's services as a small
// model. `answers` gives what nothing here changes.
function installModel(answers) {
  const model = {
    profiles: [{ id: "p1", name: "Work", active: true, server: "work.example", email: "", demo: false, first: true }],
    language: "",
    system: "site",
  };
  const tell = (name) => setTimeout(() => window.dispatchEvent(new CustomEvent(name, { detail: null })), 0);
  const preset = {
    metric: { temperature: "degC", pressure: "bar" },
    us: { temperature: "degF", pressure: "psi" },
  };
  const units = () => {
    const shown = preset[model.system] ?? preset.metric;
    const us = model.system === "us";
    return {
      choice: { system: model.system },
      shown,
      quantities: [
        { quantity: "temperature", units: [{ id: "degC", key: "degC" }, { id: "degF", key: "degF" }] },
        { quantity: "pressure", units: [{ id: "bar", key: "bar" }, { id: "psi", key: "psi" }] },
      ],
      metric: preset.metric,
      us: preset.us,
      example: {
        siteValue: "138.1",
        siteMargin: "26.9",
        siteUnit: "degC",
        value: us ? "280.6" : "138.1",
        margin: us ? "48.4" : "26.9",
        unit: us ? "degF" : "degC",
        converted: us,
      },
    };
  };
  const active = () => model.profiles.find((p) => p.active);
  const use = (id) => model.profiles.forEach((p) => (p.active = p.id === id));
  const services = {
    "Profiles.List": () => ({ profiles: model.profiles, problem: "" }),
    "Profiles.Add": (name, server) => {
      const id = `p${model.profiles.length + 1}`;
      model.profiles.push({ id, name: name || server, active: false, server, email: "", demo: false, first: false });
      use(id);
      tell("tarnbrook:profiles");
      return "";
    },
    "Profiles.Switch": (id) => {
      use(id);
      tell("tarnbrook:profiles");
      return "";
    },
    "Profiles.SetServer": (server) => {
      active().server = server;
      tell("tarnbrook:profiles");
      return "";
    },
    "Preferences.Get": () => (model.language ? { language: model.language } : {}),
    "Preferences.Language": () => model.language || "en",
    "Preferences.SetLanguage": (code) => {
      model.language = code;
      tell("tarnbrook:preferences");
      return null;
    },
    "Preferences.Units": units,
    "Preferences.SetUnitsSystem": (system) => {
      model.system = system;
      tell("tarnbrook:preferences");
      return null;
    },
  };
  window.__bridgeCalls = [];
  const bridge = {
    call(service, method, args = []) {
      const name = `${service}.${method}`;
      window.__bridgeCalls.push({ name, args });
      if (name in services) return Promise.resolve(structuredClone(services[name](...args)));
      if (name in answers) return Promise.resolve(structuredClone(answers[name]));
      return Promise.reject(new Error(`${name} is not bound`));
    },
    on(name, handler) {
      const listener = (e) => handler(e.detail === null ? undefined : e.detail);
      window.addEventListener(name, listener);
      return () => window.removeEventListener(name, listener);
    },
  };
  Object.defineProperty(window, "tarnbrook", { value: Object.freeze(bridge) });
}

const answers = {
  ...startAnswers,
  "Preferences.Languages": [
    { code: "en", name: "English" },
    { code: "es", name: "Español" },
    { code: "pl", name: "Polski" },
  ],
};

describe("the settings pages in Chromium", () => {
  const suite = pageSuite(dist);

  // The page opened at the settings' main page.
  async function settings() {
    const context = await suite.browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    await page.addInitScript(installModel, answers);
    await page.goto(suite.server.url);
    await page.getByRole("button", { name: text(en, "sections.settings") }).click();
    await page.getByRole("heading", { name: text(en, "settings.title") }).waitFor();
    return { page, context, problems };
  }
  // Waits until the row of the named profile carries the in-use mark.
  const inUse = (page, name) =>
    page.waitForFunction(
      ([name, mark]) =>
        [...document.querySelectorAll(".caps")].some(
          (el) => el.textContent === mark && el.closest("div")?.textContent?.startsWith(name),
        ),
      [name, text(en, "profiles.inUse")],
    );
  const row = (page, title) => page.getByRole("button").filter({ hasText: title }).first();

  it("adds a profile, which is then in use, and switches back to the first", async () => {
    const { page, context, problems } = await settings();
    await row(page, text(en, "settings.profiles")).click();
    await page.getByRole("button", { name: text(en, "profilesPage.add") }).click();
    await page.getByLabel(text(en, "profilesPage.server")).fill("lab.example");
    await page.getByLabel(text(en, "profilesPage.name")).fill("Lab");
    await page.getByRole("button", { name: text(en, "profilesPage.save") }).click();
    await page.getByRole("button", { name: text(en, "profilesPage.add") }).waitFor();
    await inUse(page, "Lab");
    await page.getByRole("button", { name: text(en, "profilesPage.use") }).click();
    await inUse(page, "Work");
    const calls = await page.evaluate(() =>
      window.__bridgeCalls.filter((c) => c.name === "Profiles.Add" || c.name === "Profiles.Switch"),
    );
    assert.deepEqual(calls, [
      { name: "Profiles.Add", args: ["Lab", "lab.example"] },
      { name: "Profiles.Switch", args: ["p1"] },
    ]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("changes the server and shows it on the main page", async () => {
    const { page, context } = await settings();
    await row(page, text(en, "settings.changeServer")).click();
    const field = page.getByLabel(text(en, "serverPage.label"));
    assert.equal(await field.inputValue(), "work.example");
    await field.fill("new.example");
    await page.getByRole("button", { name: text(en, "serverPage.save") }).click();
    await page.getByRole("heading", { name: text(en, "settings.title") }).waitFor();
    await row(page, text(en, "settings.changeServer")).filter({ hasText: "new.example" }).waitFor();
    await context.close();
  });

  it("changes the language, and the whole window's texts follow", async () => {
    const { page, context } = await settings();
    await row(page, text(en, "settings.language")).click();
    await page.locator("label").filter({ hasText: "Polski" }).click();
    await page.getByRole("heading", { level: 1, name: text(pl, "settings.language") }).waitFor();
    assert.equal(await page.getAttribute("html", "lang"), "pl");
    assert.equal(await page.locator("nav").getAttribute("aria-label"), text(pl, "sections.label"));
    await page.getByRole("main").getByRole("button", { name: text(pl, "settings.back") }).click();
    await row(page, text(pl, "settings.language")).filter({ hasText: "Polski" }).waitFor();
    await context.close();
  });

  it("changes the units, and the example and the main page show them at once", async () => {
    const { page, context } = await settings();
    await row(page, text(en, "settings.units")).click();
    const site = `138.1 ± 26.9 °C`;
    await page.getByText(site).first().waitFor();
    await page.locator("label").filter({ hasText: text(en, "units.system.us") }).click();
    await page.getByText("280.6 ± 48.4 °F").waitFor();
    assert.equal(await page.getByRole("radio", { name: "°F", exact: true }).isChecked(), true);
    await page.getByRole("main").getByRole("button", { name: text(en, "settings.back") }).click();
    await row(page, text(en, "settings.units")).filter({ hasText: text(en, "units.system.us") }).waitFor();
    await context.close();
  });
});

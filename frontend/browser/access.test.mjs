// Every screen the fake bridge can bring up, checked in Chromium against the
// WCAG 2.1 A and AA rules of axe-core, in the light and the dark theme: no
// serious or critical violation anywhere.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, it } from "node:test";
import { openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const en = (key, values = {}) => text("en", key).replace(/\{\{(\w+)\}\}/g, (_, name) => values[name] ?? "");

const status = (state, more = {}) => ({ ...startAnswers["Connection.Status"], state, ...more });
const inMinutes = (m) => new Date(Date.now() + m * 60_000).toISOString();
const work = startAnswers["Profiles.List"].profiles[0];
const profiles = {
  profiles: [work, { ...work, id: "p2", name: "Home", active: false, first: false, server: "https://home.example", email: "ann@home.example" }],
  problem: "",
};
const demoProfile = { id: "d1", name: "Demo", active: true, server: "", email: "", demo: true, first: false };
const demoState = { profileId: "d1", active: true, role: null, endsAt: null, minutes: 60, ended: false };
const roles = {
  tenant: "Harbour Works",
  minutes: 60,
  problem: "",
  roles: [
    { id: "eng", title: "Site engineer", subtitle: "Pumps and tanks", summary: "Sees the pumps.", sees: ["Pumps"], notIncluded: ["Billing"], symbol: "wrench.and.screwdriver" },
    { id: "ops", title: "Operator", subtitle: "", summary: "", sees: [], notIncluded: [], symbol: "gauge" },
  ],
};

const known = [
  {
    profileId: "p1",
    spaces: [
      { host: "portal.example", slug: "tanks", name: "North tanks" },
      { host: "portal.example", slug: "pumps", name: "Pump house" },
    ],
  },
  { profileId: "p2", spaces: [{ host: "home.example", slug: "garden", name: "Garden" }] },
];
const headline = {
  label: "Storage",
  text: "62 %",
  state: "live",
  figures: [
    { label: "Level", text: "62 %", state: "live" },
    { label: "Flow", text: "3.2", unit: "m³/h", state: "live", tone: "warn" },
  ],
};
const space = {
  outcome: "ok",
  space: {
    slug: "tanks",
    name: "North tanks",
    organisation: "Acme Water",
    freshness: "live",
    headline,
    dashboards: [
      { id: "main", title: "Main", default: true, webPath: "/d/main" },
      { id: "pumps", title: "Pumps" },
    ],
    widget: { allowed: true, lockedDevice: false },
  },
};
const dashboard = {
  outcome: "ok",
  dashboard: {
    id: "main",
    refreshSeconds: 60,
    site: "live",
    webPath: "/d/main",
    units: "metric",
    panels: [
      { id: "level", kind: "value", title: "Level", reading: { text: "41", state: "live" } },
      { id: "history", kind: "trend", title: "History", hasTrend: true, trace: { range: "24h" }, reading: { text: "7.0", state: "live" } },
    ],
  },
};
const trend = {
  outcome: "ok",
  trend: {
    range: "24h",
    fromMs: 0,
    toMs: 3_600_000,
    series: [{ points: [{ t: 0, v: 0 }, { t: 1_800_000, v: 5 }, { t: 3_600_000, v: 10 }] }],
  },
};
const units = {
  choice: { system: "site" },
  shown: { temperature: "degC", flow: "m3/h" },
  quantities: [
    { quantity: "temperature", units: [{ id: "degC", key: "degC" }, { id: "degF", key: "degF" }] },
    { quantity: "flow", units: [{ id: "m3/h", key: "m3h" }, { id: "gal/min", key: "galmin" }] },
  ],
  metric: { temperature: "degC", flow: "m3/h" },
  us: { temperature: "degF", flow: "gal/min" },
  example: { siteValue: "138.1", siteMargin: "26.9", siteUnit: "degC", value: "138.1", margin: "26.9", unit: "degC", converted: false },
};
const releases = [
  { version: "2.9.0", date: "2026-03-05", notes: "## New\n- Spaces open **faster**.\n- See [the guide](https://tarnbrook.app/guide)." },
  { version: "2.8.0", date: "2026-02-01", notes: "- Fixes." },
];
const connected = status("connected", { sessionExpiresAt: inMinutes(30) });
const spacesAnswers = {
  "Profiles.List": profiles,
  "Connection.Status": connected,
  "Spaces.Known": known,
  "Spaces.Space": space,
  "Spaces.Dashboard": dashboard,
  "Spaces.Trend": trend,
  "Spaces.DemoSpace": { outcome: "none" },
};

// The page's own back button, the first button of a settings page.
const back = (page) => page.locator("main button").first().click();
// A settings page from the row that leads to it, on the main page or the
// about page, whichever shows.
async function setting(page, row) {
  const title = page.locator("main h1");
  if (row.startsWith("settings.") && (await title.textContent()) !== en("settings.title")) {
    await back(page);
    await page.getByRole("heading", { level: 1, name: en("settings.title") }).waitFor();
  }
  const before = await title.textContent();
  await page.getByRole("button", { name: new RegExp(`^${en(row)}`) }).first().click();
  await page.waitForFunction((was) => document.querySelector("main h1")?.textContent !== was, before);
}
const section = (page, key) => page.getByRole("button", { name: en(key) }).click();
const heading = (page, key, values) => page.getByRole("heading", { level: 1, name: en(key, values) }).first().waitFor();

// Each screen: the bridge's answers, and the way there. A screen with steps
// is checked at each step.
const screens = [
  ["connection, disconnected", { "Profiles.List": profiles }, [(p) => heading(p, "status.disconnected")]],
  ["connection, connecting", { "Connection.Activity": "starting" }, [(p) => heading(p, "status.connecting")]],
  ["connection, connected with the session ending", { "Connection.Status": connected }, [(p) => heading(p, "status.connected")]],
  ["connection, sign-in needed", { "Connection.Status": status("signInNeeded") }, [(p) => heading(p, "status.signInNeeded")]],
  ["connection, service unavailable", { "Connection.Status": status("serviceUnavailable") }, [(p) => heading(p, "status.serviceUnavailable")]],
  [
    "connection, a problem",
    { "Connection.Connect": "serverUnreachable" },
    [
      async (p) => {
        await heading(p, "status.disconnected");
        await p.getByRole("switch").click();
        await p.getByRole("alert").first().waitFor();
      },
    ],
  ],
  [
    "connection, the profile menu",
    { "Profiles.List": profiles },
    [(p) => p.getByRole("button", { name: en("profiles.menu", { name: "Work" }) }).click().then(() => p.getByRole("menu").waitFor())],
  ],
  [
    "the demo ended",
    { "Profiles.List": { profiles: [demoProfile], problem: "" }, "Demo.State": { ...demoState, role: { id: "ops", title: "Operator" }, ended: true } },
    [(p) => heading(p, "status.demoEnded")],
  ],
  [
    "first run and its server step",
    { "Profiles.List": { profiles: [{ ...work, server: "" }], problem: "" }, "Profiles.Add": "invalidServer" },
    [
      (p) => heading(p, "firstRun.title"),
      async (p) => {
        await p.getByRole("button", { name: en("firstRun.connect") }).click();
        await p.getByRole("textbox", { name: en("firstRun.serverLabel") }).fill("not a server");
        await p.keyboard.press("Enter");
        await p.getByRole("alert").waitFor();
      },
    ],
  ],
  [
    "the role picker",
    { "Profiles.List": { profiles: [demoProfile], problem: "" }, "Demo.State": demoState, "Demo.Roles": roles },
    [
      async (p) => {
        await heading(p, "firstRun.title");
        await p.getByRole("button", { name: en("firstRun.tryDemo") }).click();
        await heading(p, "roles.title");
      },
    ],
  ],
  [
    "the spaces list, the add-space dialog and a space with dashboards",
    { ...spacesAnswers, "Spaces.Add": { outcome: "invalid" } },
    [
      async (p) => {
        await section(p, "sections.spaces");
        await p.getByText("62 %").first().waitFor();
      },
      async (p) => {
        await p.getByRole("button", { name: en("spaces.card.remove", { name: "North tanks" }) }).first().click();
        await p.getByRole("alert").waitFor();
      },
      async (p) => {
        await p.getByRole("button", { name: en("spaces.add.open") }).click();
        const dialog = p.getByRole("dialog");
        await dialog.getByRole("textbox").fill("nothing");
        await dialog.getByRole("button", { name: en("spaces.add.confirm") }).click();
        await dialog.getByRole("alert").waitFor();
      },
      async (p) => {
        await p.keyboard.press("Escape");
        await p.getByRole("dialog").waitFor({ state: "detached" });
        await p.getByRole("button", { name: /^North tanks/ }).first().click();
        await p.locator("main").getByText("41", { exact: true }).waitFor();
        await p.locator("main").locator("strong", { hasText: /^10\.0$/ }).waitFor();
      },
      async (p) => {
        await p.getByRole("button", { name: en("spaces.page.remove") }).click();
        await p.getByRole("alert").waitFor();
      },
    ],
  ],
  [
    "a space of another profile, offline",
    spacesAnswers,
    [
      async (p) => {
        await section(p, "sections.spaces");
        await p.getByRole("button", { name: /^Garden/ }).click();
        await p.locator("main").getByText("https://home.example").waitFor();
        await p.locator("main").getByRole("button", { name: en("spaces.page.back") }).waitFor();
      },
    ],
  ],
  [
    "a space asking for a sign-in",
    { ...spacesAnswers, "Spaces.Space": { outcome: "signIn", space: null } },
    [
      async (p) => {
        await section(p, "sections.spaces");
        await p.getByRole("button", { name: /^North tanks/ }).click();
        await p.getByLabel(en("spaces.signIn.email")).waitFor();
      },
    ],
  ],
  [
    "every settings page",
    {
      "Profiles.List": profiles,
      "Preferences.Languages": [
        { code: "en", name: "English" },
        { code: "es", name: "Español" },
        { code: "pl", name: "Polski" },
      ],
      "Preferences.Units": units,
      "Updates.Check": "",
      "Updates.Channel": { supported: true, releaseCandidates: false },
      "ReleaseNotes.Between": { state: "read", releases },
      "Licences.List": [
        { name: "react", version: "19.3.1", licence: "MIT", text: "Permission is hereby granted…" },
        { name: "libcurl4", version: "7.88.1", licence: "curl", text: "COPYRIGHT AND PERMISSION NOTICE" },
      ],
    },
    [
      async (p) => {
        await section(p, "sections.settings");
        await heading(p, "settings.title");
      },
      ...["settings.profiles", "settings.changeServer", "settings.signIn", "settings.language", "settings.units", "settings.about"].map(
        (row) => (p) => setting(p, row),
      ),
      (p) => setting(p, "aboutPage.releaseNotes").then(() => p.getByText("Fixes.").waitFor()),
      async (p) => {
        await back(p);
        await setting(p, "aboutPage.licences");
        await p.getByRole("button", { name: /react 19\.3\.1/ }).click();
        await p.getByRole("region", { name: "react 19.3.1" }).waitFor();
      },
    ],
  ],
  [
    "the link dialog",
    { "Profiles.TakeLink": { link: { name: "Acme", server: "https://acme.example", host: "acme.example" }, space: null, widget: null, refusal: "" } },
    [(p) => p.getByRole("dialog").waitFor()],
  ],
  [
    "the updated dialog",
    { "ReleaseNotes.TakeUpdated": { from: "2.7.0", to: "2.9.0" }, "ReleaseNotes.Between": { state: "read", releases } },
    [(p) => p.getByRole("dialog").waitFor()],
  ],
];

const tags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

// The serious and critical violations on the page as it stands, one line each.
async function violations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const found = await page.evaluate(
    (values) =>
      window.axe.run(document, { runOnly: { type: "tag", values }, resultTypes: ["violations"] }).then((r) =>
        r.violations
          .filter((v) => v.impact === "serious" || v.impact === "critical")
          .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}) at ${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`)),
      ),
    tags,
  );
  return found;
}

for (const theme of ["light", "dark"]) {
  describe(`every screen against WCAG 2.1 AA, ${theme} theme`, () => {
    const suite = pageSuite(dist);
    for (const [name, answers, steps] of screens) {
      it(name, async () => {
        const { page, context, problems } = await openPage(
          suite.browser,
          suite.server.url,
          { ...startAnswers, ...answers },
          // Still pictures: a colour read half-way through a fade is no colour.
          { colorScheme: theme, reducedMotion: "reduce", viewport: { width: 1100, height: 800 } },
        );
        const found = [];
        for (const [i, step] of steps.entries()) {
          await step(page);
          for (const v of await violations(page)) found.push(`step ${i + 1}: ${v}`);
        }
        assert.deepEqual(found, []);
        assert.deepEqual(problems, []);
        await context.close();
      });
    }
  });
}


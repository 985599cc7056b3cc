// The spaces section in Chromium with a fake bridge answering as the program
// would: a space is added, signed in to with a code, listed with live figures
// and explained for the desktop; an open space shows its dashboard and trend
// and follows the answers as they change, is removed, follows a move, and the
// demo role's space opens by itself.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const en = (key, values = {}) => text("en", key).replace(/\{\{(\w+)\}\}/g, (_, name) => values[name] ?? "");
const ref = { profileId: "p1", host: "portal.example", slug: "tanks" };
const connected = { ...startAnswers["Connection.Status"], state: "connected" };
const headline = (level) => ({
  label: "Storage",
  text: `${level} %`,
  state: "live",
  figures: [
    { label: "Level", text: `${level} %`, state: "live" },
    { label: "Flow", text: "3.2", unit: "m³/h", state: "live", tone: "warn" },
  ],
});
const space = (level) => ({
  outcome: "ok",
  space: {
    slug: "tanks",
    name: "North tanks",
    organisation: "Acme Water",
    freshness: "live",
    headline: headline(level),
    widget: { allowed: true, lockedDevice: false },
  },
});

const known = (slug, more = {}) => [{ profileId: "p1", spaces: [{ host: "portal.example", slug, name: "North tanks", ...more }] }];
const pageSpace = (name) => ({
  outcome: "ok",
  space: {
    slug: "tanks",
    name,
    organisation: "Acme Water",
    dashboards: [
      { id: "main", title: "Main", default: true, webPath: "/d/main" },
      { id: "pumps", title: "Pumps" },
    ],
    widget: { allowed: true, lockedDevice: false },
  },
});
const dashboard = (id, level) => ({
  outcome: "ok",
  dashboard: {
    id,
    refreshSeconds: 1,
    site: "live",
    webPath: `/d/${id}`,
    panels: [
      { id: "level", kind: "value", title: "Level", reading: { text: `${level}`, state: "live" } },
      {
        id: "history",
        kind: "trend",
        title: "History",
        hasTrend: true,
        trace: { range: "24h" },
        reading: { text: "7.0", state: "live" },
      },
    ],
  },
});
const trend = (top) => ({
  outcome: "ok",
  trend: {
    range: "24h",
    fromMs: 0,
    toMs: 3_600_000,
    series: [{ points: [{ t: 0, v: 0 }, { t: 1_800_000, v: top / 2 }, { t: 3_600_000, v: top }] }],
  },
});

const calls = (page, name) =>
  page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
const emit = (page, name, detail) => page.evaluate(([n, d]) => window.__emit(n, d), [name, detail]);
const answer = (page, name, value) => page.evaluate(([n, v]) => window.__answer(n, v), [name, value]);
const visibility = (page, state) =>
  page.evaluate((s) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
    document.dispatchEvent(new Event("visibilitychange"));
  }, state);

describe("the spaces section in Chromium", () => {
  const suite = pageSuite(dist);

  it("adds a space, signs in with a code, lists it with live figures and explains the widget", async () => {
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Connection.Status": connected,
      "Spaces.Known": [],
      "Spaces.Add": { outcome: "added", space: ref },
      "Spaces.Space": { outcome: "signIn", space: null },
      "Spaces.SignIn": { outcome: "sent", message: "A code is on its way.", nextCodeAt: null },
      "Spaces.SignInCode": { outcome: "done" },
    });
    await page.getByRole("button", { name: en("sections.spaces") }).click();
    await page.getByRole("heading", { name: en("spaces.empty.title") }).waitFor();

    await page.getByRole("button", { name: en("spaces.add.open") }).click();
    const dialog = page.getByRole("dialog", { name: en("spaces.add.title") });
    await dialog.getByLabel(en("spaces.add.label")).fill("https://portal.example/tanks");
    await answer(page, "Spaces.Known", [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks" }] }]);
    await emit(page, "tarnbrook:spaces");
    await dialog.getByRole("button", { name: en("spaces.add.confirm") }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "Spaces.Add"), [["https://portal.example/tanks", ""]]);

    await page.getByRole("heading", { name: en("spaces.signIn.title", { name: "tanks" }) }).waitFor();
    await page.getByLabel(en("spaces.signIn.email")).fill("ann@acme.example");
    await page.getByRole("button", { name: en("spaces.signIn.send") }).click();
    await page.getByText("A code is on its way.").waitFor();
    const finish = page.getByRole("button", { name: en("spaces.signIn.finish") });
    const code = page.getByLabel(en("spaces.signIn.code"), { exact: true });
    await code.pressSequentially("12x345");
    assert.equal(await code.inputValue(), "12345");
    assert.equal(await finish.isDisabled(), true);
    await code.press("6");
    await answer(page, "Spaces.Space", space(62));
    await finish.click();
    assert.deepEqual(await calls(page, "Spaces.SignInCode"), [[ref, "123456"]]);
    assert.deepEqual(await calls(page, "Spaces.SignIn"), [[ref, "ann@acme.example"]]);

    await page.getByRole("heading", { name: "North tanks" }).waitFor();
    await page.getByText("62 %").waitFor();
    await page.getByRole("button", { name: en("spaces.widget.add") }).click();
    const widget = page.getByRole("dialog", { name: en("spaces.widget.title", { name: "North tanks" }) });
    await widget.getByText(en("spaces.widget.linuxStep3", { name: "North tanks" })).waitFor();
    await widget.getByRole("button", { name: en("spaces.widget.done") }).click();
    await widget.waitFor({ state: "detached" });

    await page.locator("main").getByRole("button", { name: en("spaces.page.back") }).click();
    const card = page.getByRole("button", { name: /North tanks/ });
    await card.getByText("62 %").waitFor();
    await card.getByText("m³/h").waitFor();
    // A change of units reads the cards again at once.
    await answer(page, "Spaces.Space", space(64));
    await answer(page, "Preferences.Units", { choice: { system: "metric" } });
    await emit(page, "tarnbrook:preferences");
    await card.getByText("64 %").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("reads no card while the page is hidden and once at once when it is shown again", async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Connection.Status": connected,
      "Spaces.Known": [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "North tanks" }] }],
      "Spaces.Space": space(40),
    });
    await page.getByRole("button", { name: en("sections.spaces") }).click();
    await page.getByText("40 %").first().waitFor();
    const before = (await calls(page, "Spaces.Space")).length;
    await visibility(page, "hidden");
    assert.equal((await calls(page, "Spaces.Space")).length, before);
    await answer(page, "Spaces.Space", space(41));
    await visibility(page, "visible");
    await page.getByText("41 %").first().waitFor();
    assert.equal((await calls(page, "Spaces.Space")).length, before + 1);
    await context.close();
  });


  // A space opened from the list, with the page's usual answers.
  const openSpace = async (answers) => {
    const opened = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Connection.Status": connected,
      "Spaces.Known": known("tanks"),
      "Spaces.Space": pageSpace("North tanks"),
      "Spaces.Dashboard": dashboard("main", 41),
      "Spaces.Trend": trend(10),
      "Spaces.DemoSpace": { outcome: "none" },
      ...answers,
    });
    await opened.page.getByRole("button", { name: en("sections.spaces") }).click();
    await opened.page.getByRole("button", { name: /^North tanks/ }).click();
    const main = opened.page.locator("main");
    await main.getByText("41", { exact: true }).waitFor();
    return { ...opened, main };
  };

  it("opens a space, follows its dashboard and trend, and removes it", async () => {
    const { page, context, problems, main } = await openSpace({ "Spaces.Forget": true, "Spaces.OpenInBrowser": "" });
    await main.getByRole("heading", { level: 1, name: "North tanks" }).waitFor();
    await main.locator("strong", { hasText: /^10\.0$/ }).waitFor();
    await main.getByText(en("spaces.page.live")).first().waitFor();
    assert.deepEqual((await calls(page, "Spaces.Dashboard"))[0], [ref, "main", true]);

    // The dashboard is read at its own period; the trend at once on return.
    await answer(page, "Spaces.Dashboard", dashboard("main", 57));
    await main.getByText("57", { exact: true }).waitFor();
    assert.equal((await calls(page, "Spaces.Dashboard")).at(-1)[2], false);
    await answer(page, "Spaces.Trend", trend(400));
    await visibility(page, "hidden");
    await visibility(page, "visible");
    await main.locator("strong", { hasText: /^400\.0$/ }).waitFor();
    assert.deepEqual((await calls(page, "Spaces.Trend"))[0], [ref, "main", "history", "24h"]);

    // Another tab reads its own dashboard.
    await answer(page, "Spaces.Dashboard", dashboard("pumps", 12));
    await main.getByRole("tablist", { name: en("spaces.page.dashboards") }).getByRole("tab", { name: "Pumps" }).click();
    await main.getByText("12", { exact: true }).waitFor();
    await main.getByRole("button", { name: en("spaces.page.openWeb") }).click();
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === "Spaces.OpenInBrowser"));
    assert.deepEqual((await calls(page, "Spaces.OpenInBrowser"))[0], [ref, "/d/pumps"]);

    await main.getByRole("button", { name: en("spaces.page.remove") }).click();
    await main.getByText(en("spaces.card.removeConfirm", { name: "North tanks" })).waitFor();
    await answer(page, "Spaces.Known", []);
    await main.getByRole("button", { name: en("spaces.card.removeYes") }).click();
    await emit(page, "tarnbrook:spaces");
    await page.getByRole("heading", { name: en("spaces.empty.title") }).waitFor();
    assert.deepEqual(await calls(page, "Spaces.Forget"), [[ref]]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("follows a space that moved while open", async () => {
    const { page, context, problems, main } = await openSpace({});
    await answer(page, "Spaces.Known", known("tanks-north"));
    await answer(page, "Spaces.Space", pageSpace("North tanks, moved"));
    await emit(page, "tarnbrook:space-moved", {
      profileId: "p1",
      from: { host: "portal.example", slug: "tanks" },
      to: { host: "portal.example", slug: "tanks-north" },
    });
    await emit(page, "tarnbrook:spaces");
    await main.getByRole("heading", { level: 1, name: "North tanks, moved" }).waitFor();
    const slugs = (await calls(page, "Spaces.Space")).map(([r]) => r.slug);
    assert.equal(slugs.at(-1), "tanks-north");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens the demo role's space by itself", async () => {
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Connection.Status": connected,
      "Profiles.List": {
        profiles: [{ ...startAnswers["Profiles.List"].profiles[0], demo: true }],
        problem: "",
      },
      "Demo.State": { profileId: "p1", active: true, role: { id: "ops", title: "Operator" }, endsAt: null, minutes: 60, ended: false },
      "Spaces.Known": known("tanks", { demoRole: "ops" }),
      "Spaces.DemoSpace": { outcome: "space", space: ref },
      "Spaces.Space": pageSpace("Demo tanks"),
      "Spaces.Dashboard": dashboard("main", 33),
      "Spaces.Trend": trend(10),
    });
    await page.getByRole("button", { name: en("sections.spaces") }).click();
    const main = page.locator("main");
    await main.getByRole("heading", { level: 1, name: "Demo tanks" }).waitFor();
    await main.getByText("33", { exact: true }).waitFor();
    assert.equal(await main.getByRole("button", { name: en("spaces.page.remove") }).count(), 0);
    await main.getByRole("button", { name: en("spaces.page.back") }).click();
    await page.getByRole("button", { name: /^Demo tanks/ }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});

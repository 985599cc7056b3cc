// The spaces section in Chromium with a fake bridge answering as the program
// would: a space is added, signed in to with a code, listed with live figures
// and explained for the desktop.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, openPage, serve, startAnswers, text } from "./harness.mjs";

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

const calls = (page, name) =>
  page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
const emit = (page, name, detail) => page.evaluate(([n, d]) => window.__emit(n, d), [name, detail]);
const answer = (page, name, value) => page.evaluate(([n, v]) => window.__answer(n, v), [name, value]);

describe("the spaces section in Chromium", () => {
  let server;
  let browser;
  before(async () => {
    server = await serve(dist);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it("adds a space, signs in with a code, lists it with live figures and explains the widget", async () => {
    const { page, context, problems } = await openPage(browser, server.url, {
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
    await widget.getByText(en("spaces.widget.step4", { name: "North tanks" })).waitFor();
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
    const { page, context } = await openPage(browser, server.url, {
      ...startAnswers,
      "Connection.Status": connected,
      "Spaces.Known": [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "North tanks" }] }],
      "Spaces.Space": space(40),
    });
    await page.getByRole("button", { name: en("sections.spaces") }).click();
    await page.getByText("40 %").first().waitFor();
    const before = (await calls(page, "Spaces.Space")).length;
    const visibility = async (state) =>
      page.evaluate((s) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    await visibility("hidden");
    assert.equal((await calls(page, "Spaces.Space")).length, before);
    await answer(page, "Spaces.Space", space(41));
    await visibility("visible");
    await page.getByText("41 %").first().waitFor();
    assert.equal((await calls(page, "Spaces.Space")).length, before + 1);
    await context.close();
  });
});

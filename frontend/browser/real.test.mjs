// The built page in Chromium against the program's real services: the test
// host builds the program's core against the development service (and the
// development portal) and serves the page with a bridge over loopback HTTP.
// What the page shows here comes from the services as the program runs them;
// the fake-bridge suites keep the states these doubles cannot produce.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { doubles, missing, openReal } from "./doubles.mjs";
import { launch, text } from "./harness.mjs";

const build = process.env.TB_BUILD;
const absent = missing(build);
if (absent) console.log(`# the page against the real services is skipped: ${absent}`);

const en = (key, values = {}) => text("en", key).replace(/\{\{(\w+)\}\}/g, (_, name) => values[name] ?? "");
const pl = (key) => text("pl", key);
const headline = (page, words) => page.locator("h1", { hasText: words }).waitFor();
const glass = (page) => page.getByRole("switch");

describe("the page against the real services", { skip: absent ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  // Each test has its own service, portal and host, so that nothing one
  // stores is seen by the next.
  const run = (name, body, options = {}) =>
    it(name, async () => {
      const d = await doubles(build, options);
      try {
        await body(d);
      } finally {
        await d.stop();
      }
    });

  run("shows the service's status, connects through its sign-in, and disconnects", async ({ service, host }) => {
    const { page, context, problems } = await openReal(browser, host);
    await headline(page, en("status.disconnected"));
    assert.equal(await glass(page).getAttribute("aria-checked"), "false");
    await page.getByText("manage.example.test").first().waitFor();

    await glass(page).click();
    // The service asks for a sign-in in the browser; the program opens it.
    assert.equal(await host.opened(), "https://login.example.test/device?user_code=WXYZ-2468");
    await headline(page, en("status.connecting"));
    assert.equal(await glass(page).getAttribute("aria-checked"), "mixed");
    service.send("signin ann@example.test");
    await headline(page, en("status.connected"));
    assert.equal(await glass(page).getAttribute("aria-checked"), "true");
    await service.call("Up");

    await glass(page).click();
    await headline(page, en("status.disconnected"));
    await service.call("Down");
    assert.deepEqual(problems, []);
    await context.close();
  });

  run("cancels a sign-in by Escape, and the service is left disconnected", async ({ service, host }) => {
    const { page, context, problems } = await openReal(browser, host);
    await headline(page, en("status.disconnected"));
    await glass(page).click();
    await host.opened();
    await headline(page, en("status.connecting"));
    await page.keyboard.press("Escape");
    await headline(page, en("status.disconnected"));
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal((await service.call("WaitSSOLogin")).cancelled, true);
    assert.deepEqual(service.calls("Up"), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  run("starts in the language resolved from the browser's languages", async ({ host }) => {
    const { page, context, problems } = await openReal(browser, host, { locale: "pl-PL" });
    await headline(page, pl("status.disconnected"));
    assert.equal(await page.getAttribute("html", "lang"), "pl");
    assert.equal(await page.locator("nav").getAttribute("aria-label"), pl("sections.label"));
    assert.deepEqual(problems, []);
    await context.close();
  });

  // The page opened at the settings' main page.
  const settings = async (host) => {
    const opened = await openReal(browser, host);
    await opened.page.getByRole("button", { name: en("sections.settings") }).click();
    await opened.page.getByRole("heading", { name: en("settings.title") }).waitFor();
    return opened;
  };
  const row = (page, title) => page.getByRole("button").filter({ hasText: title }).first();

  run("changes the language, stores it, and the whole window follows, then and on the next start", async ({ host }) => {
    const { page, context, problems } = await settings(host);
    await row(page, en("settings.language")).click();
    await page.locator("label").filter({ hasText: "Polski" }).click();
    await page.getByRole("heading", { level: 1, name: pl("settings.language") }).waitFor();
    assert.equal(await page.getAttribute("html", "lang"), "pl");
    assert.equal(await page.locator("nav").getAttribute("aria-label"), pl("sections.label"));
    const stored = JSON.parse(await readFile(join(host.folder, "config/tarnbrook/desktop-preferences.json"), "utf8"));
    assert.equal(stored.language, "pl");
    await page.getByRole("main").getByRole("button", { name: pl("settings.back") }).click();
    await row(page, pl("settings.language")).filter({ hasText: "Polski" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();

    const again = await openReal(browser, host, { locale: "en-GB" });
    await headline(again.page, pl("status.disconnected"));
    await again.context.close();
  });

  // Waits until the row of the named profile carries the in-use mark.
  const inUse = (page, name) =>
    page.waitForFunction(
      ([name, mark]) =>
        [...document.querySelectorAll(".caps")].some(
          (el) => el.textContent === mark && el.closest("div")?.textContent?.startsWith(name),
        ),
      [name, en("profiles.inUse")],
    );

  run("lists the service's profiles, adds one, which is then in use, and switches back", async ({ service, host }) => {
    const { page, context, problems } = await settings(host);
    await row(page, en("settings.profiles")).click();
    await inUse(page, "default");
    await page.getByText("Demo").first().waitFor();
    await page.getByRole("button", { name: en("profilesPage.add") }).click();
    await page.getByLabel(en("profilesPage.server")).fill("lab.example");
    await page.getByLabel(en("profilesPage.name")).fill("Lab");
    await page.getByRole("button", { name: en("profilesPage.save") }).click();
    await inUse(page, "Lab");
    await service.call("AddProfile", (c) => c.request.profileName === "Lab");
    await page.getByRole("button", { name: en("profilesPage.use") }).first().click();
    await inUse(page, "default");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

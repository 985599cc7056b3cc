// The built page in headless Chromium, with a fake bridge standing in for the
// program's services; what the page does with the real ones is in
// real.test.mjs.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { installFakeBridge, licenceRowLayout, longLicenceNotices, newPage, openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

describe("the page in Chromium", () => {
  const suite = pageSuite(dist);

  it("shows the frame under its content policy, with the embedded fonts", async () => {
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, startAnswers);
    await page.locator("nav").waitFor();
    const buttons = page.locator("nav button");
    assert.deepEqual(await buttons.allTextContents(), [
      text("en", "sections.connection"),
      text("en", "sections.spaces"),
      text("en", "sections.settings"),
    ]);
    assert.equal(await buttons.first().getAttribute("aria-current"), "page");
    const faces = await page.evaluate(async () => {
      const loaded = await Promise.all([
        document.fonts.load('700 16px "Archivo Variable"', "Tarnbrook"),
        document.fonts.load('500 16px "IBM Plex Mono"', "Tarnbrook"),
      ]);
      return loaded.map((faces) => faces.length);
    });
    assert.ok(faces.every((n) => n > 0), `fonts loaded: ${faces}`);
    const policy = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', "content");
    assert.match(policy, /^default-src 'self'; style-src 'self' 'sha256-/);
    assert.deepEqual(problems, [], "no script errors and no blocked resources");
    await context.close();
  });

  it("fetches a section's script once it is chosen, showing the section before until it has come", async () => {
    const { page, context, problems } = await newPage(suite.browser);
    let asked;
    const requested = new Promise((resolve) => (asked = resolve));
    let release;
    const released = new Promise((resolve) => (release = resolve));
    await page.route(/\/assets\/SettingsPages-[^/]*\.js$/, async (route) => {
      asked();
      await released;
      await route.continue();
    });
    await page.addInitScript(installFakeBridge, startAnswers);
    await page.goto(suite.server.url);
    const buttons = page.locator("nav button");
    const glass = page.locator("main button[role=switch][data-fill]");
    await glass.waitFor();
    const early = await page.evaluate(() => performance.getEntriesByType("resource").map((r) => r.name));
    assert.deepEqual(early.filter((name) => name.includes("/SettingsPages-")), []);

    await buttons.nth(2).click();
    await requested;
    assert.equal(await glass.count(), 1, "the connection screen left before the settings' script came");
    assert.equal(await buttons.first().getAttribute("aria-current"), "page");

    release();
    await buttons.nth(2).and(page.locator('[aria-current="page"]')).waitFor();
    assert.equal(await glass.count(), 0);
    assert.ok((await page.locator("main > *").count()) > 0, "the settings screen is shown");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps a licence row's name and version on one line and its licence's identifiers whole, however long the licence, down to the narrowest window", async () => {
    for (const width of [1000, 1280]) {
      const { page, context, problems } = await openPage(
        suite.browser,
        suite.server.url,
        { ...startAnswers, "Licences.List": longLicenceNotices },
        { viewport: { width, height: 800 } },
      );
      for (const words of ["sections.settings", "settings.about", "aboutPage.licences"]) {
        await page.getByRole("button", { name: new RegExp(`^${text("en", words)}`) }).click();
      }
      await page.getByRole("button", { name: /react 19\.3\.1/ }).waitFor();
      await page.evaluate(() => document.fonts.ready);
      const rows = await page.evaluate(licenceRowLayout, longLicenceNotices);
      // A licence too long to sit beside the name takes a line of its own.
      assert.deepEqual(
        rows,
        longLicenceNotices.map(({ name }) => ({ name, nameLines: 1, versionLines: 1, licenceWordsWhole: true, licenceInside: true, licenceBeside: name === "react" })),
        `at ${width} pixels`,
      );
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});

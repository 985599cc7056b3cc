// The built page in headless Chromium, with a fake bridge standing in for the
// program's services.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

describe("the page in Chromium", () => {
  const suite = pageSuite(dist);

  it("starts in the language the program resolved from the browser's languages", async () => {
    const answers = { ...startAnswers, "Preferences.Language": "pl" };
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, answers, { locale: "pl-PL" });
    const nav = page.locator("nav");
    await nav.waitFor();
    assert.equal(await page.getAttribute("html", "lang"), "pl");
    assert.equal(await nav.getAttribute("aria-label"), text("pl", "sections.label"));
    const asked = await page.evaluate(() =>
      window.__bridgeCalls.filter((c) => c.name === "Preferences.Language").map((c) => c.args),
    );
    assert.deepEqual(asked[0], [["pl-PL"]]);
    assert.deepEqual(problems, []);
    await context.close();
  });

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

  it("follows the program's status event", async () => {
    const { page, context } = await openPage(suite.browser, suite.server.url, startAnswers);
    const status = page.locator("h1");
    await page.waitForFunction(
      (expected) => document.querySelector("h1")?.textContent === expected,
      text("en", "status.disconnected"),
    );
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent("tarnbrook:status", {
          detail: {
            state: "connected",
            serviceVersion: "0.81.4",
            server: "https://tarnbrook.example",
            serverReachable: true,
            address: "100.64.0.2",
          },
        }),
      ),
    );
    await page.waitForFunction(
      (expected) => document.querySelector("h1")?.textContent === expected,
      text("en", "status.connected"),
    );
    assert.equal(await status.textContent(), text("en", "status.connected"));
    await context.close();
  });
});

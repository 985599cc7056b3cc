// The page's status words in Chromium, in every language it speaks, at
// window widths from the narrowest the window allows to 3840 px: each word
// of the connection screen's headline (every state it names) and of a space
// page's offline note stays whole on one line inside its column, at the
// given size wherever the word fits, and shrunk only as far as it must.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const languages = ["en", "es", "pl"];
// The window's narrowest, common screens, and the widest.
const widths = [1000, 1280, 1440, 1600, 1920, 2560, 3840];
const status = (state) => ({ ...startAnswers["Connection.Status"], state });
const spoken = (language) => ({
  "Preferences.Languages": languages.map((code) => ({ code, name: code })),
  "Preferences.Language": language,
  "Preferences.ComputerLanguage": language,
});

// Run in the page: the heading's size, its column's width, and for each of
// its words the lines it takes and whether it stays inside the column.
function layoutOf(selector) {
  const heading = document.querySelector(selector);
  const column = heading.parentElement.getBoundingClientRect();
  const words = [];
  const walker = document.createTreeWalker(heading, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const m of node.data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      words.push({
        word: m[0],
        lines: new Set(rects.map((r) => Math.round(r.top))).size,
        width: range.getBoundingClientRect().width,
        inside: rects.every((r) => r.left >= column.left - 0.5 && r.right <= column.right + 0.5),
      });
    }
  }
  return { text: heading.textContent, size: parseFloat(getComputedStyle(heading).fontSize), column: column.width, words };
}

// At each width, each status that `show` brings to the heading: whole words
// inside the column, at `given(width)` unless its widest word could not fit
// at that size, and then no smaller than it takes to fill the column.
async function checkWidths(page, selector, statuses, show, given) {
  await page.evaluate(() => document.fonts.ready);
  for (const width of widths) {
    await page.setViewportSize({ width, height: 900 });
    for (const [state, words] of statuses) {
      await show(state);
      await page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [selector, words]);
      const layout = await page.evaluate(layoutOf, selector);
      const where = `${JSON.stringify(words)} at ${width} px: ${JSON.stringify(layout)}`;
      for (const w of layout.words) {
        assert.equal(w.lines, 1, `a word broken: ${where}`);
        assert.ok(w.inside, `a word outside its column: ${where}`);
      }
      const widest = Math.max(...layout.words.map((w) => w.width));
      if (Math.abs(layout.size - given(width)) > 0.01) {
        assert.ok(layout.size < given(width), `larger than given: ${where}`);
        assert.ok(widest >= 0.98 * layout.column, `shrunk further than the column needs: ${where}`);
      }
    }
  }
}

const headlineSize = (width) => Math.min(76, Math.max(48, 0.054 * width));

describe("the status words in Chromium", () => {
  const suite = pageSuite(dist);
  const open = (answers) => openPage(suite.browser, suite.server.url, { ...startAnswers, ...answers });

  for (const language of languages) {
    it(`keeps every word of the connection headline whole in ${language}`, async () => {
      const { page, context, problems } = await open(spoken(language));
      const emit = (state) => page.evaluate((s) => window.__emit("tarnbrook:status", s), status(state));
      const states = ["disconnected", "connecting", "connected", "signInNeeded", "signInFailed", "sessionExpired"];
      const statuses = [...states, "serviceUnavailable", "unknown"].map((s) => [s, text(language, `status.${s}`)]);
      await checkWidths(page, "h1", statuses, emit, headlineSize);
      await context.close();

      // The demo's end, on the demo profile.
      const demo = await open({
        ...spoken(language),
        "Profiles.List": {
          profiles: [{ id: "d1", name: "Demo", active: true, server: "", email: "", demo: true, first: false }],
          problem: "",
        },
        "Demo.State": {
          profileId: "d1",
          active: true,
          role: { id: "ops", title: "Operator" },
          endsAt: null,
          minutes: 60,
          ended: true,
        },
      });
      await checkWidths(demo.page, "h1", [["demoEnded", text(language, "status.demoEnded")]], async () => {}, headlineSize);
      assert.deepEqual([...problems, ...demo.problems], []);
      await demo.context.close();
    });

    it(`keeps every word of a space's offline note whole in ${language}`, async () => {
      const { page, context, problems } = await open({
        ...spoken(language),
        "Spaces.Known": [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "North tanks" }] }],
        "Spaces.DemoSpace": { outcome: "none" },
      });
      await page.getByRole("button", { name: text(language, "sections.spaces") }).click();
      await page.getByRole("button", { name: /^North tanks/ }).click();
      const emit = (state) => page.evaluate((s) => window.__emit("tarnbrook:status", s), status(state));
      const statuses = [
        ["disconnected", text(language, "menuBar.disconnected")],
        ["connecting", text(language, "status.connecting")],
        ["signInNeeded", text(language, "spaces.host.signedOut")],
      ];
      await checkWidths(page, `main [role="status"] > h2`, statuses, emit, () => 44);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

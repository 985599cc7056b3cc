// The page used from the keyboard alone in Chromium, with a fake bridge: the
// focus goes back where it came from when a dialog or a question closes, the
// profile menu closes when the focus leaves it, and a licence text scrolls
// by the arrow keys. Every key here is a real key press.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const en = (key, values = {}) => text("en", key).replace(/\{\{(\w+)\}\}/g, (_, name) => values[name] ?? "");
const connected = { ...startAnswers["Connection.Status"], state: "connected" };
const known = [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "North tanks" }] }];
const space = {
  outcome: "ok",
  space: { slug: "tanks", name: "North tanks", organisation: "Acme Water", widget: { allowed: true, lockedDevice: false } },
};
const dashboardless = { ...startAnswers, "Connection.Status": connected, "Spaces.Known": known, "Spaces.Space": space };

// What has the focus: its role, its accessible name and whether it is the
// element `handle` names.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the body";
    return `${el.getAttribute("role") ?? el.tagName.toLowerCase()} "${el.getAttribute("aria-label") ?? el.textContent.trim()}"`;
  });
const focusIs = async (locator) => locator.evaluate((el) => el === document.activeElement);
const pressOn = async (locator, key) => {
  await locator.focus();
  await locator.page().keyboard.press(key);
};

describe("the page by keyboard in Chromium", () => {
  const suite = pageSuite(dist);

  it("gives the focus back to the control that opened a dialog when it closes", async () => {
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, dashboardless);
    await page.getByRole("button", { name: en("sections.spaces") }).click();
    const add = page.getByRole("button", { name: en("spaces.add.open") });
    const addDialog = page.getByRole("dialog", { name: en("spaces.add.title") });
    const ways = [
      ["Escape", async () => page.keyboard.press("Escape")],
      ["its cancel button", async () => pressOn(addDialog.getByRole("button", { name: en("spaces.add.cancel") }), "Enter")],
    ];
    for (const [way, close] of ways) {
      await pressOn(add, "Enter");
      await addDialog.getByLabel(en("spaces.add.label")).waitFor();
      await close();
      await addDialog.waitFor({ state: "detached" });
      assert.ok(await focusIs(add), `after ${way} the focus is on ${await focused(page)}`);
    }

    await pressOn(page.getByRole("button", { name: /^North tanks/ }), "Enter");
    const widget = page.getByRole("button", { name: en("spaces.widget.add") });
    await pressOn(widget, "Enter");
    const widgetDialog = page.getByRole("dialog", { name: en("spaces.widget.title", { name: "North tanks" }) });
    await pressOn(widgetDialog.getByRole("button", { name: en("spaces.widget.done") }), "Space");
    await widgetDialog.waitFor({ state: "detached" });
    assert.ok(await focusIs(widget), `after the widget dialog the focus is on ${await focused(page)}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("moves the focus into a remove question, announces it, and back to the remove control on cancel", async () => {
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, dashboardless);
    await page.getByRole("button", { name: en("sections.spaces") }).click();
    const question = en("spaces.card.removeConfirm", { name: "North tanks" });
    const places = [
      ["the card", page.getByRole("button", { name: en("spaces.card.remove", { name: "North tanks" }) })],
      ["the space page", page.locator("main").getByRole("button", { name: en("spaces.page.remove") })],
    ];
    for (const [place, remove] of places) {
      if (place === "the space page") await pressOn(page.getByRole("button", { name: /^North tanks/ }), "Enter");
      await pressOn(remove, "Enter");
      const alert = page.getByRole("alert").filter({ hasText: question });
      await alert.waitFor();
      const cancel = alert.getByRole("button", { name: en("spaces.card.removeCancel") });
      assert.ok(await focusIs(cancel), `on ${place} the question leaves the focus on ${await focused(page)}`);
      await page.keyboard.press("Enter");
      await alert.waitFor({ state: "detached" });
      assert.ok(await focusIs(remove), `cancelled on ${place}, the focus is on ${await focused(page)}`);
    }
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === "Spaces.Forget")), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("closes the profile menu when the focus leaves it, by Tab or back to its chip", async () => {
    const work = startAnswers["Profiles.List"].profiles[0];
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Profiles.List": {
        profiles: [work, { ...work, id: "p2", name: "Home", active: false, first: false, server: "https://home.example" }],
        problem: "",
      },
    });
    const chip = page.getByRole("button", { name: en("profiles.menu", { name: "Work" }) });
    const menu = page.getByRole("menu");
    for (const key of ["Tab", "Shift+Tab"]) {
      await pressOn(chip, "Enter");
      await menu.waitFor();
      assert.ok(await focusIs(menu.getByRole("menuitemradio", { name: /Work/ })));
      await page.keyboard.press(key);
      await menu.waitFor({ state: "detached" });
      assert.equal(await chip.getAttribute("aria-expanded"), "false", `after ${key}`);
    }
    // A press on the chip of the open menu closes it, and one on an item
    // still chooses it.
    await chip.click();
    await menu.waitFor();
    await chip.click();
    await menu.waitFor({ state: "detached" });
    assert.ok(await focusIs(chip));
    await chip.click();
    await menu.getByRole("menuitem", { name: en("profiles.manage") }).click();
    await menu.waitFor({ state: "detached" });
    await page.getByRole("heading", { level: 1, name: en("settings.profiles") }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("names each licence row by what it shows, and scrolls an opened licence text by the arrow keys", async () => {
    const notice = { name: "react", version: "19.3.1", licence: "MIT", text: Array.from({ length: 200 }, (_, i) => `line ${i}`).join("\n") };
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Licences.List": [notice, { name: "libcurl4", version: "7.88.1", licence: "curl", text: "curl" }],
    });
    await page.getByRole("button", { name: en("sections.settings") }).click();
    await page.getByRole("button", { name: new RegExp(en("settings.about")) }).click();
    await page.getByRole("button", { name: new RegExp(en("aboutPage.licences")) }).click();
    const row = page.getByRole("button", { name: "Show the licence of react 19.3.1, MIT", exact: true });
    await pressOn(row, "Enter");
    const shown = page.getByRole("region", { name: "react 19.3.1" });
    await shown.waitFor();
    assert.equal(await shown.getAttribute("tabindex"), "0", "WebKit focuses no scrolled box by itself");
    await page.keyboard.press("Tab");
    assert.ok(await focusIs(shown), `Tab reached ${await focused(page)}`);
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowDown");
    await page.waitForFunction((el) => el.scrollTop > 0, await shown.elementHandle());
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// The space page as Chromium draws it, with a fake bridge: where its bar's
// icons sit, how tall the offline note's action is, how the add dialog's
// problem line and the units link look, where the focus goes when the
// keyboard picks another dashboard, and the runway chart's day labels in a
// narrow window. Measured from computed styles and boxes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { held, openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const en = (key, values = {}) => text("en", key).replace(/\{\{(\w+)\}\}/g, (_, name) => values[name] ?? "");
const connected = { ...startAnswers["Connection.Status"], state: "connected" };
const known = [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "North tanks" }] }];

// Sunday 15 March 2026, noon: the runway runs to the Sunday after, a label
// at each of the seven midnights between.
const from = Date.UTC(2026, 2, 15, 12);
const hour = 3_600_000;
const space = {
  outcome: "ok",
  space: {
    slug: "tanks",
    name: "North tanks",
    organisation: "Acme Water",
    units: "metric",
    headline: { label: "Storage", text: "62 %", state: "live" },
    dashboards: [
      { id: "main", title: "Main", default: true, webPath: "/d/main" },
      { id: "pumps", title: "Pumps" },
    ],
    widget: { allowed: false, lockedDevice: false },
  },
};
const projection = (id, level, width) => ({
  id,
  kind: "projection",
  title: "Stock · days left",
  unit: "%",
  width,
  hasTrend: true,
  reading: { text: `${level}`, state: "live" },
  runway: { value: level, emptyMs: from + 7 * 24 * hour },
  untilText: "Sun 22 Mar",
});
// The first projection stands beside the headline; the second is a panel a
// third of the dashboard wide.
const dashboard = (id, level) => ({
  outcome: "ok",
  dashboard: {
    id,
    refreshSeconds: 600,
    timezone: "UTC",
    site: "live",
    units: "metric",
    webPath: `/d/${id}`,
    panels: [
      projection("days", level, 12),
      projection("tank", level, 4),
      { id: "level", kind: "value", title: "Level", width: 4, reading: { text: `${level}`, state: "live" } },
    ],
  },
});
const trend = {
  outcome: "ok",
  trend: {
    range: "",
    fromMs: from,
    toMs: from + 24 * hour,
    series: [{ points: [{ t: from, v: 80 }, { t: from + 12 * hour, v: 71 }, { t: from + 24 * hour, v: 62 }] }],
  },
};

const answer = (page, name, value) => page.evaluate(([n, v]) => window.__answer(n, v), [name, value]);

// The box of an element's icon and of its text.
const iconAndText = (button) =>
  button.evaluate((el) => {
    const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
    const words = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const range = document.createRange();
    range.selectNodeContents(words);
    return {
      icon: box(el.querySelector("svg").getBoundingClientRect()),
      text: box(range.getBoundingClientRect()),
      border: getComputedStyle(el).borderTopWidth,
    };
  });
const sameRow = (a, b) => a.top < b.bottom && b.top < a.bottom;

// The computed colour of a custom property, as an element drawn in it shows.
const colourOf = (page, property) =>
  page.evaluate((p) => {
    const probe = document.createElement("span");
    probe.style.color = `var(${p})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, property);

describe("the space page's look in Chromium", () => {
  const suite = pageSuite(dist);

  const openSpace = async (answers = {}, contextOptions = {}) => {
    const opened = await openPage(
      suite.browser,
      suite.server.url,
      {
        ...startAnswers,
        "Connection.Status": connected,
        "Spaces.Known": known,
        "Spaces.Space": space,
        "Spaces.Dashboard": dashboard("main", 41),
        "Spaces.Trend": trend,
        "Spaces.DemoSpace": { outcome: "none" },
        ...answers,
      },
      contextOptions,
    );
    await opened.page.getByRole("button", { name: en("sections.spaces") }).click();
    await opened.page.getByRole("button", { name: /^North tanks/ }).click();
    return { ...opened, main: opened.page.locator("main") };
  };

  it("sets the bar's chevron before its words and the browser arrow after them, on one row", async () => {
    const { context, problems, main } = await openSpace();
    await main.getByText("Level", { exact: true }).waitFor();
    const back = await iconAndText(main.getByRole("button", { name: en("spaces.page.back") }));
    assert.ok(sameRow(back.icon, back.text), JSON.stringify(back));
    assert.ok(Math.abs(back.text.left - back.icon.right - 4) < 0.5, `gap after the chevron: ${back.text.left - back.icon.right}`);
    assert.equal(back.border, "0px");
    const web = await iconAndText(main.getByRole("button", { name: en("spaces.page.openWeb") }));
    assert.ok(sameRow(web.icon, web.text), JSON.stringify(web));
    assert.ok(web.icon.left > web.text.right, JSON.stringify(web));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the offline note's action at its own height", async () => {
    const { context, problems, main } = await openSpace({ "Connection.Status": startAnswers["Connection.Status"] });
    const connect = main.getByRole("button", { name: en("spaces.offline.connect", { organisation: "Work" }) });
    await connect.waitFor();
    const button = await connect.boundingBox();
    const note = await main
      .getByRole("heading", { name: en("menuBar.disconnected") })
      .evaluate((h) => h.closest("div").parentElement.getBoundingClientRect().height);
    assert.equal(button.height, 48);
    assert.ok(note > 3 * button.height, `the note is ${note} px high`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows the add dialog's problem in the warning colour at 14 px", async () => {
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Connection.Status": connected,
      "Spaces.Known": [],
      "Spaces.Add": { outcome: "invalid" },
    });
    await page.getByRole("button", { name: en("sections.spaces") }).click();
    await page.getByRole("button", { name: en("spaces.add.open") }).click();
    const dialog = page.getByRole("dialog", { name: en("spaces.add.title") });
    await dialog.getByLabel(en("spaces.add.label")).fill("tanks");
    await dialog.getByRole("button", { name: en("spaces.add.confirm") }).click();
    const problem = dialog.getByRole("alert");
    await problem.getByText(en("spaces.add.problem.invalid")).waitFor();
    const look = await problem.evaluate((p) => ({ colour: getComputedStyle(p).color, size: getComputedStyle(p).fontSize }));
    assert.deepEqual(look, { colour: await colourOf(page, "--warn"), size: "14px" });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("rings the units link when the keyboard reaches it", async () => {
    const { page, context, problems, main } = await openSpace();
    const change = main.getByRole("button", { name: en("spaces.page.changeUnits") });
    await change.waitFor();
    await main.getByRole("button", { name: en("spaces.page.openWeb") }).focus();
    await page.keyboard.press("Tab");
    const ring = await change.evaluate((el) => {
      const style = getComputedStyle(el);
      return {
        focused: document.activeElement === el,
        outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
        offset: style.outlineOffset,
      };
    });
    assert.deepEqual(ring, { focused: true, outline: `solid 2px ${await colourOf(page, "--signal")}`, offset: "3px" });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the tabs and the focus on the chosen one while its dashboard opens", async () => {
    const { page, context, problems, main } = await openSpace();
    const tabs = main.getByRole("tablist", { name: en("spaces.page.dashboards") });
    const tab = (name) => tabs.getByRole("tab", { name });
    await tab("Main").waitFor();
    await main.getByText("41", { exact: true }).first().waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);

    await answer(page, "Spaces.Dashboard", held);
    await tab("Main").focus();
    await page.keyboard.press("ArrowRight");
    await main.getByText(en("spaces.note.opening", { name: "North tanks" })).waitFor();
    assert.equal(await focused(), "Pumps");
    assert.equal(await tab("Pumps").getAttribute("aria-selected"), "true");
    assert.equal(await tab("Pumps").getAttribute("tabindex"), "0");

    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.name === "Spaces.Dashboard").at(-1).args[1] === "pumps");
    await page.evaluate((d) => window.__settle("Spaces.Dashboard", d), dashboard("pumps", 12));
    await main.getByText("12", { exact: true }).first().waitFor();
    assert.equal(await focused(), "Pumps");

    // Round again to the first, which opens at once.
    await answer(page, "Spaces.Dashboard", dashboard("main", 43));
    await page.keyboard.press("ArrowRight");
    await main.getByText("43", { exact: true }).first().waitFor();
    assert.equal(await focused(), "Main");
    assert.deepEqual(problems, []);
    await context.close();
  });

  // The labels of each runway chart's time axis that can be seen, left to right.
  const dayLabels = (main) =>
    main.locator('[data-chart="runway"]').evaluateAll((charts) =>
      charts.map((chart) =>
        [...chart.querySelectorAll('[class*="_mark_"]')]
          .filter((s) => getComputedStyle(s).visibility !== "hidden")
          .map((s) => ({ text: s.textContent, left: s.getBoundingClientRect().left, right: s.getBoundingClientRect().right }))
          .sort((a, b) => a.left - b.left),
      ),
    );
  const week = ["Mon 16", "Tue 17", "Wed 18", "Thu 19", "Fri 20", "Sat 21", "Sun 22"];

  // At 900 px the panel's chart has room for every other day at most; at
  // 1600 px both charts have room for them all.
  for (const width of [900, 1600]) {
    it(`keeps the runway's day labels apart in a window ${width} px wide`, async () => {
      const { context, problems, main } = await openSpace({}, { viewport: { width, height: 900 } });
      await main.locator('[data-chart="runway"]').nth(1).waitFor();
      const charts = await dayLabels(main);
      assert.equal(charts.length, 2);
      for (const labels of charts) {
        for (let i = 1; i < labels.length; i++) {
          assert.ok(labels[i - 1].right <= labels[i].left, `${JSON.stringify(labels[i - 1])} runs into ${JSON.stringify(labels[i])}`);
        }
        assert.equal(labels[0].text, "Mon 16");
        if (width === 1600) assert.deepEqual(labels.map((l) => l.text), week);
        else assert.ok(labels.length >= 3, JSON.stringify(labels));
      }
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

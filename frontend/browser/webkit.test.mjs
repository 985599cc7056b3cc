// The built page as WebKitGTK, the window's own engine, shows it, with the
// fake bridge answering: what a screen reader finds (the accessibility tree
// read over the accessibility bus of a session bus of the test's own), and
// how a screen is laid out. WebKit names a control by its content otherwise
// than Chromium does, and ran a settings row's lines together
// ("Profilesdefault").
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { installFakeBridge, licenceRowLayout, longLicenceNotices, servedSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const en = (key, values = {}) => text("en", key).replace(/\{\{(\w+)\}\}/g, (_, name) => values[name] ?? "");
const reader = fileURLToPath(new URL("webkit_access.py", import.meta.url));
const ownBus = fileURLToPath(new URL("../../scripts/own-bus", import.meta.url));
const click = (words) =>
  `[...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(${JSON.stringify(words)}))?.click()`;

// The page shown with `answers` and walked through `plan`: its tree read as
// lines (role, name, the states told, then the description), and the values
// the plan's steps kept.
async function readOut(url, answers, plan) {
  const folder = mkdtempSync(join(tmpdir(), "tb-webkit-"));
  try {
    writeFileSync(join(folder, "bridge.js"), `(${installFakeBridge})(${JSON.stringify(answers)});`);
    writeFileSync(join(folder, "plan.json"), JSON.stringify(plan));
    // The accessibility bus's socket goes in the runtime folder, else in the
    // home's cache, where another run's bus, ending, would take it away.
    const env = { ...process.env, GSETTINGS_BACKEND: "memory", XDG_RUNTIME_DIR: folder };
    // The accessibility bridge is what this reads.
    delete env.NO_AT_BRIDGE;
    // A bus of the test's own, where the one service of the machine's that
    // may start is the accessibility bus's launcher. The walk takes about
    // 20 s on an idle machine and over 100 s on a loaded one: its time-out
    // only stops a reader that hangs.
    const out = await new Promise((resolve, reject) =>
      execFile(
        "bash",
        [ownBus, "--service", "org.a11y.Bus", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "/usr/bin/python3", reader, url, ...["bridge.js", "plan.json", "out.json"].map((f) => join(folder, f))],
        { env, timeout: 300_000 },
        (error, _, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(readFileSync(join(folder, "out.json"), "utf8"))),
      ),
    );
    const { tree, kept } = JSON.parse(out);
    const lines = tree.map(
      (n) =>
        `${n.role} ${JSON.stringify(n.name)}${n.states.map((s) => ` (${s})`).join("")}` +
        (n.description ? ` described ${JSON.stringify(n.description)}` : "") +
        (n.children > 0 && n.role === "image" ? " with content" : ""),
    );
    return { lines, kept };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

describe("what a screen reader reads, in WebKitGTK's accessibility tree", () => {
  const suite = servedSuite(dist);

  it("names each settings row by its lines, a word apart, and a switch by its title, described by its help", async () => {
    const { lines: read } = await readOut(suite.server.url, { ...startAnswers, "Profiles.SignInOptions": { method: "browser", microsoft: true } }, [
      {
        run: click(en("sections.settings")),
        until: `[...document.querySelectorAll("main button")].some((b) => b.textContent.startsWith(${JSON.stringify(en("settings.signIn"))}))`,
      },
    ]);
    assert.deepEqual(read, [
      `push button "${en("sections.connection")}"`,
      `push button "${en("sections.spaces")}"`,
      `push button "${en("sections.settings")}"`,
      `push button "${en("settings.signOut")} ${en("settings.signOutHelp")}"`,
      `push button "${en("settings.profiles")} Work"`,
      `push button "${en("settings.changeServer")} https://tarnbrook.example"`,
      `push button "${en("settings.signIn")} ${en("settings.signInBrowser")}"`,
      `push button "${en("settings.language")} ${en("settings.followComputer")}"`,
      `push button "${en("settings.units")} ${en("settings.unitsHelp")} ${en("units.system.site")}"`,
      `toggle button "${en("settings.openAtLogin")}"`,
      `toggle button "${en("settings.keepInNotificationArea")}" (checked) described "${en("settings.keepInNotificationAreaHelp")}"`,
      `push button "${en("settings.documentation")}"`,
      `push button "${en("settings.privacy")} ${en("settings.privacyHelp")}"`,
      `push button "${en("settings.about")} App 0.81.4 · Engine 1.0"`,
    ]);
  });

  it("reads the dashboards as tabs with the shown one selected, and the chart as one named picture", async () => {
    const space = {
      outcome: "ok",
      space: {
        slug: "tanks",
        name: "North tanks",
        organisation: "Acme Water",
        dashboards: [
          { id: "main", title: "Main", default: true },
          { id: "pumps", title: "Pumps" },
        ],
      },
    };
    const dashboard = {
      outcome: "ok",
      dashboard: {
        id: "main",
        refreshSeconds: 60,
        site: "live",
        timezone: "UTC",
        panels: [{ id: "history", kind: "trend", title: "History", hasTrend: true, trace: { range: "24h" }, reading: { text: "7.0", state: "live" } }],
      },
    };
    const points = [0, 5, 10].map((v, i) => ({ t: i * 1_800_000, v }));
    const answers = {
      ...startAnswers,
      "Connection.Status": { ...startAnswers["Connection.Status"], state: "connected" },
      "Spaces.Known": [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "North tanks" }] }],
      "Spaces.Space": space,
      "Spaces.Dashboard": dashboard,
      "Spaces.Trend": { outcome: "ok", trend: { range: "24h", fromMs: 0, toMs: 3_600_000, series: [{ points }] } },
      "Spaces.DemoSpace": { outcome: "none" },
    };
    const { lines: read } = await readOut(suite.server.url, answers, [
      { run: click(en("sections.spaces")), until: `document.querySelector("main")?.textContent.includes("North tanks")` },
      { run: click("North tanks"), until: `[...document.querySelectorAll("main strong")].some((s) => s.textContent === "10.0")` },
    ]);
    assert.deepEqual(
      read.filter((line) => /^(page tab|image)/.test(line)),
      [
        `page tab list "${en("spaces.page.dashboards")}"`,
        'page tab "Main" (selected)',
        'page tab "Pumps"',
        `image "${en("spaces.trend.chart", { from: "00:00", to: en("spaces.trend.now"), low: "0", high: "10" })}"`,
      ],
    );
  });
});

describe("the page as WebKitGTK lays it out", () => {
  const suite = servedSuite(dist);

  it("keeps a licence row's name and version on one line and its licence's identifiers whole, however long the licence", async () => {
    const rowsShown = `document.querySelectorAll("main button[aria-expanded]").length === ${longLicenceNotices.length}`;
    const { kept } = await readOut(suite.server.url, { ...startAnswers, "Licences.List": longLicenceNotices }, [
      { run: click(en("sections.settings")), until: `document.querySelector("main")?.textContent.includes(${JSON.stringify(en("settings.about"))})` },
      { run: click(en("settings.about")), until: `document.querySelector("main")?.textContent.includes(${JSON.stringify(en("aboutPage.licences"))})` },
      {
        run: click(en("aboutPage.licences")),
        until: `${rowsShown} && document.fonts.status === "loaded"`,
        keep: `(${licenceRowLayout})(${JSON.stringify(longLicenceNotices)})`,
      },
    ]);
    assert.deepEqual(kept, [
      longLicenceNotices.map(({ name }) => ({ name, nameLines: 1, versionLines: 1, licenceWordsWhole: true, licenceInside: true, licenceBeside: name === "react" })),
    ]);
  });
});

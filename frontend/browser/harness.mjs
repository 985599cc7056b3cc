// Serves a built page on loopback and opens it in headless Chromium with a
// fake bridge, so tests and the bench see the page as the window shows it.
import { existsSync, readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".json": "application/json",
  ".svg": "image/svg+xml",
};

// The built page served for a suite of tests, and no longer once it ended:
// `suite.server` is there once it began.
export function servedSuite(dist) {
  const suite = { server: null };
  before(async () => {
    suite.server = await serve(dist);
  });
  after(async () => {
    await suite.server?.close();
  });
  return suite;
}

// The built page served and one Chromium started for a suite of tests, both
// ended with it: `suite.server` and `suite.browser` are there once it began.
export function pageSuite(dist) {
  const suite = { server: null, browser: null };
  before(async () => {
    suite.server = await serve(dist);
    suite.browser = await launch();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}

export async function serve(dist) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://page").pathname;
    const file = path === "/" ? "index.html" : normalize(path).replace(/^\/+/, "");
    if (file.startsWith("..")) {
      res.writeHead(404).end();
      return;
    }
    try {
      let body = await readFile(join(dist, file));
      // Marked as the window shell marks the page it serves.
      if (file === "index.html") body = body.toString("utf8").replace("<html", '<html class="platform-linux"');
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function chromiumPath() {
  return process.env.CHROMIUM ?? "/usr/bin/chromium";
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // The tests run as root in CI, where Chromium's sandbox cannot start.
    args: ["--no-sandbox"],
  });
}

// The bridge the window shell puts on the page, answering from a table;
// events arrive as the shell sends them, DOM events with the payload as detail.
// A test changes an answer with window.__answer(name, value); an answer of
// held (below) keeps each call open until window.__settle(name, value).
export const held = { $held: true };

export function installFakeBridge(answers) {
  const calls = [];
  const open = {};
  window.__bridgeCalls = calls;
  window.__answer = (name, value) => {
    answers[name] = value;
  };
  window.__settle = (name, value) => {
    const waiting = open[name] ?? [];
    if (waiting.length === 0) throw new Error(`no open call of ${name}`);
    waiting.shift()(structuredClone(value));
  };
  window.__emit = (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail: detail ?? null }));
  const bridge = {
    call(service, method, args = []) {
      const name = `${service}.${method}`;
      calls.push({ name, args });
      if (!(name in answers)) return Promise.reject(new Error(`${name} is not bound`));
      if (answers[name]?.$held) return new Promise((resolve) => (open[name] ??= []).push(resolve));
      return Promise.resolve(structuredClone(answers[name]));
    },
    on(name, handler) {
      const listener = (e) => handler(e.detail === null ? undefined : e.detail);
      window.addEventListener(name, listener);
      return () => window.removeEventListener(name, listener);
    },
  };
  Object.defineProperty(window, "tarnbrook", { value: Object.freeze(bridge) });
}

// A page in a fresh browser context, with the errors it reports collected.
export async function newPage(browser, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    // Chromium asks for an icon the page does not have.
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(e.message));
  return { page, context, problems };
}

// `watch`, when given, is a function run in the page before any of its scripts.
export async function openPage(browser, url, answers, contextOptions = {}, watch = null) {
  const { page, context, problems } = await newPage(browser, contextOptions);
  if (watch) await page.addInitScript(watch);
  await page.addInitScript(installFakeBridge, answers);
  await page.goto(url);
  return { page, context, problems };
}

export const startAnswers = {
  "Connection.Status": {
    state: "disconnected",
    serviceVersion: "0.81.4",
    server: "https://tarnbrook.example",
    serverReachable: true,
    address: "",
  },
  "Connection.Activity": "",
  "Profiles.List": {
    profiles: [
      { id: "p1", name: "Work", active: true, server: "https://tarnbrook.example", email: "", demo: false, first: true },
    ],
    problem: "",
  },
  "Profiles.Locks": { profiles: false, server: false },
  "Profiles.SignInOptions": { method: "", microsoft: false },
  "Profiles.TakeLink": { link: null, space: null, widget: null, refusal: "" },
  "Demo.State": { profileId: "", active: false, role: null, endsAt: null, minutes: 60, ended: false },
  "Updates.Current": { version: "", enforced: false, installing: false },
  "Updates.Channel": { supported: false, releaseCandidates: false },
  "Preferences.Languages": [{ code: "en", name: "English" }],
  "Preferences.Get": {},
  "Preferences.ComputerLanguage": "en",
  "Preferences.Units": { choice: { system: "site" } },
  "Preferences.Language": "en",
  "About.Versions": { app: "0.81.4", engine: "1.0" },
  "Computer.GetOpenAtLogin": { supported: true, on: false },
  "ReleaseNotes.TakeUpdated": { from: "", to: "" },
};

// The text the catalogue holds for a key, or the key itself while the
// catalogue lacks it (as the page shows it then).
export function text(language, key) {
  const file = fileURLToPath(new URL(`../../locales/${language}.json`, import.meta.url));
  if (!existsSync(file)) return key;
  let node = JSON.parse(readFileSync(file, "utf8"));
  for (const part of key.split(".")) node = node?.[part];
  return typeof node === "string" ? node : key;
}

// Notices as the licences screen lists them: two libraries whose files carry
// many licences, beside a short one.
export const longLicenceNotices = [
  {
    name: "libayatana-appindicator3-1",
    version: "0.5.92-1",
    licence:
      "(LGPL-2.1-only OR LGPL-3.0-only OR GPL-3.0-only) AND BSD-2-Clause AND GPL-3.0-only AND (LGPL-2.1-only OR LGPL-3.0-only) AND BSD-3-Clause",
    text: "Format: …",
  },
  {
    name: "libwebkit2gtk-4.1-0",
    version: "2.50.6-1~deb12u1",
    licence:
      "BSD-2-Clause AND (AFL-2.0 OR LGPL-2.0-or-later) AND Apache-2.0 AND BSD-2-Clause-Patent AND (BSD-2-Clause OR BSL-1.0) AND (BSD-2-Clause OR MIT) AND (LGPL-2.1-or-later OR MPL-1.1) AND BSD-3-Clause AND BSL-1.0 AND MIT AND GPL-2.0-or-later AND LGPL-2.0-only AND LGPL-2.1-only AND MPL-2.0",
    text: "Format: …",
  },
  { name: "react", version: "19.3.1", licence: "MIT", text: "Permission is hereby granted…" },
];

// Run in the page (it uses no outer name): for each notice, how many lines
// its row's name and version take, whether every word of its licence stays
// whole on one line, whether the licence stays inside the row, and whether
// it shares the name's line.
export function licenceRowLayout(notices) {
  const linesOf = (range) => new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return linesOf(range);
  };
  // Each word's own lines, wherever the page put its letters.
  const wordsWhole = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const words = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const m of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        words.push(range);
      }
    }
    return words.length > 0 && words.every((range) => linesOf(range) === 1);
  };
  return notices.map(({ name, version, licence }) => {
    const row = [...document.querySelectorAll("button[aria-expanded]")].find((b) => b.textContent.startsWith(name));
    const part = (words) => [...row.querySelectorAll("span")].find((s) => s.textContent === words);
    const [box, title, licenceBox] = [row, part(name), part(licence)].map((el) => el.getBoundingClientRect());
    return {
      name,
      nameLines: lines(part(name)),
      versionLines: lines(part(version)),
      licenceWordsWhole: wordsWhole(part(licence)),
      licenceInside: licenceBox.left >= box.left && licenceBox.right <= box.right,
      licenceBeside: licenceBox.left >= title.right,
    };
  });
}

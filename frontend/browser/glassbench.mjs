// CPU of the page while the glass moves and while the page is hidden, in
// headless Chromium standing in for the window's web view. Each phase runs
// for the given seconds and prints the renderer's share of one core and that
// of every Chromium process together.
//
// Headless Chromium always reports its pages visible, so "hidden" here is the
// page told so the way a hidden window tells it: visibilityState "hidden" and
// a visibilitychange event.
import { readFileSync, readdirSync } from "node:fs";
import { launch, openPage, serve, startAnswers } from "./harness.mjs";

const [dist, secondsText = "10"] = process.argv.slice(2);
if (!dist) throw new Error("usage: glassbench.mjs DIST [seconds]");
const seconds = Number(secondsText);
const ticksPerSecond = 100;

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

// Every process descended from this one, with its kind from its command line.
function chromiumProcesses() {
  const all = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (s) all.set(Number(name), s);
  }
  const mine = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, s] of all) {
      if (!mine.has(pid) && mine.has(s.ppid)) {
        mine.add(pid);
        grew = true;
      }
    }
  }
  mine.delete(process.pid);
  return [...mine].map((pid) => {
    let cmd = "";
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    } catch {
      // Gone since it was listed: not a renderer any more.
    }
    return { pid, renderer: cmd.includes("--type=renderer") };
  });
}

function ticks(processes) {
  let renderer = 0;
  let all = 0;
  for (const p of processes) {
    const s = stat(p.pid);
    if (!s) continue;
    all += s.ticks;
    if (p.renderer) renderer += s.ticks;
  }
  return { renderer, all };
}

function pretendVisibility() {
  let hidden = false;
  Object.defineProperty(Document.prototype, "visibilityState", { get: () => (hidden ? "hidden" : "visible") });
  Object.defineProperty(Document.prototype, "hidden", { get: () => hidden });
  window.__setHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event("visibilitychange"));
  };
}

const connected = {
  ...startAnswers["Connection.Status"],
  state: "connected",
  sessionExpiresAt: new Date(Date.now() + 8 * 3_600_000).toISOString(),
};

const server = await serve(dist);
const browser = await launch();
try {
  const { page, context } = await openPage(
    browser,
    server.url,
    startAnswers,
    { viewport: { width: 1100, height: 760 } },
    pretendVisibility,
  );
  await page.getByRole("switch").waitFor();
  const processes = chromiumProcesses();
  const measure = async (name) => {
    await new Promise((r) => setTimeout(r, 2000));
    const before = ticks(processes);
    const start = process.hrtime.bigint();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    const after = ticks(processes);
    const share = (n) => ((100 * n) / ticksPerSecond / elapsed).toFixed(1).padStart(5);
    console.log(
      `${name.padEnd(34)} renderer ${share(after.renderer - before.renderer)} %   all Chromium ${share(after.all - before.all)} % of one core`,
    );
  };
  const emit = (name, detail) => page.evaluate(([n, d]) => window.__emit(n, d), [name, detail]);

  await measure("disconnected, glass still");
  await emit("tarnbrook:status", connected);
  await measure("connected, surface sloshing");
  await emit("tarnbrook:activity", "starting");
  await measure("connecting, bolts chasing");
  await page.evaluate(() => window.__setHidden(true));
  await measure("connecting, page hidden");
  await page.evaluate(() => window.__setHidden(false));
  await page.emulateMedia({ reducedMotion: "reduce" });
  await measure("connecting, reduced motion");
  await context.close();
} finally {
  await browser.close();
  await server.close();
}

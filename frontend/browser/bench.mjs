// Prints the built page's sizes and, over several loads in headless Chromium,
// the time from the start of navigation to the frame's first render.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { launch, openPage, serve, startAnswers } from "./harness.mjs";

const [dist, runsText = "10"] = process.argv.slice(2);
if (!dist) throw new Error("usage: bench.mjs DIST [runs]");
const runs = Number(runsText);

const assets = readdirSync(join(dist, "assets"));
const size = (wanted) =>
  assets
    .filter(wanted)
    .reduce(
      (sum, f) => {
        const bytes = readFileSync(join(dist, "assets", f));
        return { raw: sum.raw + bytes.length, gzip: sum.gzip + gzipSync(bytes, { level: 9 }).length };
      },
      { raw: 0, gzip: 0 },
    );
// The script the page waits for is the one index.html loads; the other
// scripts are the catalogues of languages other than English, fetched only
// when the page is shown in one.
const entry = new Set([...readFileSync(join(dist, "index.html"), "utf8").matchAll(/assets\/([^"]+\.js)/g)].map((m) => m[1]));
const script = size((f) => entry.has(f));
const languages = size((f) => f.endsWith(".js") && !entry.has(f));
const style = size((f) => f.endsWith(".css"));
const fonts = assets.filter((f) => f.endsWith(".woff2")).reduce((s, f) => s + statSync(join(dist, "assets", f)).size, 0);
console.log(`script      ${script.raw} bytes, ${script.gzip} gzip`);
console.log(`languages   ${languages.raw} bytes, ${languages.gzip} gzip, fetched only when shown`);
console.log(`style sheet ${style.raw} bytes, ${style.gzip} gzip`);
console.log(`fonts       ${fonts} bytes of woff2`);

// Marks the moment the root element first gets content: the first render.
function watchFirstRender() {
  new MutationObserver((_, observer) => {
    const root = document.getElementById("root");
    if (root && root.firstChild) {
      window.__firstRender = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const server = await serve(dist);
const browser = await launch();
const times = [];
try {
  for (let run = 0; run < runs; run++) {
    const { page, context } = await openPage(browser, server.url, startAnswers, {}, watchFirstRender);
    await page.waitForFunction(() => window.__firstRender !== undefined);
    times.push(await page.evaluate(() => window.__firstRender));
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(
  `first render ${median.toFixed(1)} ms median of ${times.length} loads ` +
    `(min ${times[0].toFixed(1)}, max ${times[times.length - 1].toFixed(1)})`,
);

// The program's real services for the browser suites: the development
// service on a unix socket, the development portal, and the test host that
// builds the program's core against them and serves the page with a bridge
// over loopback HTTP. Each is started here and stopped only through what was
// started here.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { newPage } from "./harness.mjs";

export function programs(build) {
  return {
    host: join(build, "tools/testhost/tarnbrook-testhost"),
    service: join(build, "tools/devservice/devservice"),
    portal: join(build, "tools/devportal/tarnbrook-devportal"),
  };
}

export function missing(build) {
  if (!build) return "TB_BUILD does not name the build folder";
  const absent = Object.values(programs(build)).filter((p) => !existsSync(p));
  return absent.length ? `not built: ${absent.join(", ")}` : null;
}

// A started program whose standard output is read line by line: `waitLine`
// resolves with the first line, seen or still to come, that `match` accepts.
function started(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
  const lines = [];
  const waiters = [];
  const errors = [];
  const ended = new Promise((resolve) => child.on("exit", resolve));
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) {
      if (w.match(line)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(line);
      }
    }
  });
  createInterface({ input: child.stderr }).on("line", (line) => errors.push(line));
  ended.then((code) => {
    for (const w of waiters.splice(0)) {
      w.reject(new Error(`${command} ended (${code}) before the line was seen:\n${errors.join("\n")}`));
    }
  });
  return {
    child,
    lines,
    errors,
    ended,
    waitLine(match) {
      const seen = lines.find(match);
      if (seen !== undefined) return Promise.resolve(seen);
      if (child.exitCode !== null) return Promise.reject(new Error(`${command} has ended:\n${errors.join("\n")}`));
      return new Promise((resolve, reject) => waiters.push({ match, resolve, reject }));
    },
  };
}

const json = (line) => {
  try {
    return JSON.parse(line);
  } catch {
    return null;
  }
};

// The development service, scripted through its standard input. It starts
// as a freshly installed service does unless `server` names a management
// server for its one profile.
export async function startService(build, folder, { server = null } = {}) {
  const args = ["--socket", join(folder, "service.sock")];
  if (server) args.push("--server", server);
  const p = started(programs(build).service, args);
  const ready = json(await p.waitLine((l) => json(l)?.listening));
  return {
    address: ready.listening,
    // A command of the service's command list ("signin ann@example.test").
    send: (command) => p.child.stdin.write(`${command}\n`),
    // The first finished call of a procedure, as the service logged it, that
    // `which` accepts.
    call: (method, which = () => true) =>
      p.waitLine((l) => json(l)?.method === method && which(json(l))).then(json),
    calls: (method) => p.lines.map(json).filter((c) => c?.method === method),
    stop: async () => {
      p.child.stdin.end("quit\n");
      await p.ended;
    },
  };
}

// The development portal, with its forwarding proxy when asked for; ended by
// SIGTERM, sent to its own pid only.
export async function startPortal(build, { proxy = false } = {}) {
  const p = started(programs(build).portal, proxy ? ["--proxy-port", "0"] : []);
  // Its last line: the others are printed by then.
  await p.waitLine((l) => l.startsWith("port="));
  const value = (key) => p.lines.filter((l) => l.startsWith(`${key}=`)).map((l) => l.slice(key.length + 1));
  return {
    port: Number(value("port")[0]),
    ca: value("ca")[0],
    resolve: value("resolve"),
    proxy: proxy ? `http://127.0.0.1:${value("proxy")[0]}` : null,
    // The requests it answered, one "METHOD HOST PATH" each.
    requests: p.errors,
    stop: async () => {
      p.child.kill("SIGTERM");
      await p.ended;
    },
  };
}

// The test host against the service (and the portal, when given). Without a
// Secret Service of the test run's own (scripts/with-keyring says so), the
// host is kept off the session bus: space sessions then stay in its memory.
// A portal with a proxy is reached through it alone, as the program reaches
// the portal's host names in the demo; a proxy of the environment's own is
// never used.
export async function startHost(build, folder, service, portal = null) {
  const args = ["--daemon-addr", service.address, "--folder", join(folder, "host"), "--log-level", "warn"];
  const env = { ...process.env };
  for (const name of ["http_proxy", "https_proxy", "all_proxy", "no_proxy"]) {
    delete env[name];
    delete env[name.toUpperCase()];
  }
  if (portal) {
    args.push("--portal-ca", portal.ca);
    if (portal.proxy) {
      env.https_proxy = env.HTTPS_PROXY = portal.proxy;
      env.no_proxy = env.NO_PROXY = "localhost,127.0.0.1,::1";
    } else {
      for (const entry of portal.resolve) args.push("--resolve", entry);
    }
  }
  if (env.TB_TEST_KEYRING !== "1") env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(folder, "no-bus")}`;
  const p = started(programs(build).host, args, { env });
  const ready = json(await p.waitLine((l) => json(l)?.url));
  return {
    ...ready,
    // The first page the program asked the browser to open, and the first
    // text it put on the clipboard.
    opened: () => p.waitLine((l) => json(l)?.opened).then((l) => json(l).opened),
    copied: () => p.waitLine((l) => json(l)?.copied).then((l) => json(l).copied),
    errors: p.errors,
    stop: async () => {
      p.child.stdin.end();
      await p.ended;
    },
  };
}

// A folder for one test's doubles, and everything started in it, stopped in
// the reverse order.
// The service's profile is on an organisation's server, as on a computer
// that has been set up; `server: null` starts it freshly installed instead.
// `script` is sent to the service before the host starts, so that the
// program's first look at it already sees what the script made.
export async function doubles(
  build,
  { portal = false, proxy = false, server = "https://manage.example.test", script = [] } = {},
) {
  const folder = await mkdtemp(join(tmpdir(), "tarnbrook-page-"));
  const stops = [];
  try {
    const service = await startService(build, folder, { server });
    stops.push(service.stop);
    for (const command of script) service.send(command);
    const site = portal ? await startPortal(build, { proxy }) : null;
    if (site) stops.push(site.stop);
    const host = await startHost(build, folder, service, site);
    stops.push(host.stop);
    return {
      folder,
      service,
      portal: site,
      host,
      stop: async () => {
        for (const stop of stops.reverse()) await stop();
        await rm(folder, { recursive: true, force: true });
      },
    };
  } catch (e) {
    for (const stop of stops.reverse()) await stop();
    await rm(folder, { recursive: true, force: true });
    throw e;
  }
}

// The page in a fresh browser context, opened through the host's first
// address (which sets its token as a cookie).
export async function openReal(browser, host, contextOptions = {}) {
  const { page, context, problems } = await newPage(browser, contextOptions);
  await page.goto(host.url);
  return { page, context, problems };
}

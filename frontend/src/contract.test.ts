// @vitest-environment node
// The page's expectations of the program, checked against the program: every
// bound method the page calls is called on the real services (built by the
// test host, as the browser suites reach them) through the page's own facade,
// which checks each answer and event payload against its schema. A change on
// the program's side that the page would not understand fails here.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { doubles, missing, type Doubles, type Host } from "../browser/doubles.mjs";
import { makeApi, type Api, type EventName, type Events } from "./api";
import type { Bridge } from "./bridge";
import type { SpaceRef } from "./types";

const build = process.env.TB_BUILD;
const absent = missing(build);
if (absent) console.log(`the contract with the real services is skipped: ${absent}`);

// The test host's bridge as the page's prelude speaks it: calls over POST,
// events over the server-sent stream, which is open before the first call.
function hostBridge(host: Host) {
  const port = new URL(host.origin).port;
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const called = new Set<string>();
  const stop = new AbortController();
  const open = fetch(`${host.origin}/events`, {
    headers: { Cookie: `tarnbrook-testhost-${port}=${host.token}` },
    signal: stop.signal,
  }).then((response) => {
    if (!response.ok || !response.body) throw new Error(`the event stream answered ${response.status}`);
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    void (async () => {
      let buffer = "";
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          buffer += value;
          for (let end = buffer.indexOf("\n\n"); end >= 0; end = buffer.indexOf("\n\n")) {
            const frame = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            if (!frame.startsWith("data: ")) continue;
            const event = JSON.parse(frame.slice("data: ".length)) as { name: string; payload: unknown };
            for (const listener of listeners.get(event.name) ?? []) listener(event.payload ?? undefined);
          }
        }
      } catch {
        // Ended by stop().
      }
    })();
  });
  const bridge: Bridge = {
    async call(service, method, args = []) {
      await open;
      called.add(`${service}.${method}`);
      const response = await fetch(`${host.origin}/call`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tarnbrook-Token": host.token },
        body: JSON.stringify({ service, method, args }),
      });
      if (!response.ok) throw new Error(`${service}.${method} was refused: ${response.status}`);
      const reply = (await response.json()) as { ok?: unknown; error?: string };
      if (reply.error !== undefined) throw new Error(`${service}.${method} failed: ${reply.error}`);
      return reply.ok;
    },
    on(event, listener) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(listener);
      return () => set.delete(listener);
    },
  };
  return { bridge, called, stop: () => stop.abort() };
}

// The first payload of `event` that `match` accepts, from now on; only a
// payload its schema accepted reaches it. One that does not come in time
// names the event, where a test's time-out would not.
function next<E extends EventName>(api: Api, event: E, match: (payload: Events[E]) => boolean = () => true) {
  return new Promise<Events[E]>((resolve, reject) => {
    const timer = setTimeout(() => {
      off();
      reject(new Error(`no ${event} came that the test waits for`));
    }, 20_000);
    const off = api.on(event, (payload) => {
      if (!match(payload)) return;
      off();
      clearTimeout(timer);
      resolve(payload);
    });
  });
}

// Every bound method of the facade, as "Service.Method".
function boundMethods(api: Api): string[] {
  return Object.entries(api)
    .filter(([service]) => service !== "on" && service !== "screen")
    .flatMap(([service, methods]) => Object.keys(methods).map((method) => `${service}.${method}`));
}

describe.skipIf(absent !== null)("the page's contract with the real services", () => {
  let d: Doubles;
  let host: ReturnType<typeof hostBridge>;
  let api: Api;
  beforeAll(async () => {
    d = await doubles(build!, { portal: true });
    host = hostBridge(d.host);
    api = makeApi(host.bridge);
  }, 60_000);
  afterAll(async () => {
    host?.stop();
    await d?.stop();
  });

  it("answers every method the page calls, and sends every event, as the page's schemas expect", async () => {
    const { service } = d;
    // What the page reads at start.
    await api.Connection.Status();
    await api.Connection.Activity();
    await api.Demo.State();
    await api.Demo.Roles();
    const { profiles } = await api.Profiles.List();
    const work = profiles?.find((p) => p.active && !p.demo);
    expect(work).toBeDefined();
    await api.Profiles.Locks();
    await api.Profiles.SignInOptions(work!.id);
    await api.Profiles.TakeLink();
    await api.Updates.Current();
    await api.Updates.Channel();
    const versions = await api.About.Versions();
    await api.Computer.GetOpenAtLogin();
    await api.Preferences.Get();
    await api.Preferences.Languages();
    await api.Preferences.Language(["pl-PL", "en"]);
    await api.Preferences.ComputerLanguage(["en-GB"]);
    const units = await api.Preferences.Units();
    await api.Licences.List();
    await api.ReleaseNotes.TakeUpdated();
    await api.ReleaseNotes.Between("", versions.app);
    await api.Spaces.Known();
    await api.Spaces.DemoSpace();

    // Connecting through the browser's sign-in, with the events it brings.
    const signingIn = next(api, "tarnbrook:activity", (a) => a === "signingIn");
    const connected = next(api, "tarnbrook:status", (s) => s.state === "connected");
    const connecting = api.Connection.Connect();
    await d.host.opened();
    await signingIn;
    service.send("signin ann@example.test");
    expect(await connecting).toBe("");
    await connected;
    await api.Connection.CopySignInLink();

    // The session's extension, finished by the service as its sign-in page would.
    service.send("expiry 3600");
    const extending = api.Connection.ExtendSession();
    await service.call("RequestExtendAuthSession");
    service.send("extend 7200");
    expect((await extending).outcome).toBe("extended");
    await api.Connection.CancelExtend();

    // A space of the portal, added, signed in to and read to its trends.
    const address = `portal.tarnbrook.test:${d.portal!.port}`;
    const link = `https://${address}/north-tank-farm`;
    expect((await api.Spaces.Add(link, "")).outcome).toBe("ask");
    const added = await api.Spaces.Add(link, work!.id);
    expect(added.space).toBeTruthy();
    const space: SpaceRef = added.space!;
    // Remembered, and not opened yet.
    await api.Spaces.Known();
    expect((await api.Spaces.SignIn(space, "ann@harlow.example")).outcome).toBe("sent");
    expect((await api.Spaces.SignInCode(space, "123456")).outcome).toBe("done");
    const read = await api.Spaces.Space(space);
    const entry = read.space?.dashboards?.find((b) => b.default) ?? read.space?.dashboards?.[0];
    expect(entry).toBeDefined();
    const board = await api.Spaces.Dashboard(space, entry!.id, true);
    const traced = board.dashboard?.panels?.find((p) => p.hasTrend);
    expect(traced).toBeDefined();
    const trend = await api.Spaces.Trend(space, board.dashboard!.id ?? entry!.id, traced!.id, traced!.trace?.range ?? "");
    expect(trend.outcome).toBe("ok");
    await api.Spaces.OpenInBrowser(space, "");
    await api.Spaces.Known();
    expect(await api.Spaces.Forget(space)).toBe(true);

    // An update the service announces.
    const offered = next(api, "tarnbrook:update", (u) => u.version === "0.99.0");
    service.send("event new_version_available=0.99.0");
    await offered;
    await api.Updates.Check();
    await api.Updates.SetReleaseCandidates(false);
    await api.Updates.Install();
    await api.Updates.OpenDownloadPage();

    // Settings, set to what they were or to what a user may choose.
    await api.About.OpenDocumentation();
    await api.About.OpenPrivacy();
    await api.Computer.SetOpenAtLogin(false);
    await api.Preferences.SetQuitOnClose(false);
    await api.Preferences.SetLanguage("");
    await api.Preferences.SetUnitsSystem("metric");
    const quantity = units.quantities?.[0];
    expect(quantity).toBeDefined();
    await api.Preferences.SetUnit(quantity!.quantity, quantity!.units[0].id);
    await api.ReleaseNotes.OpenDownloads();
    await api.ReleaseNotes.OpenLink("https://tarnbrook.example/notes");

    // Changes the service refuses, for their answers' shape.
    await api.Demo.ChooseRole("no-such-role");
    await api.Profiles.Switch("no-such-profile");
    await api.Profiles.Add("", "");
    await api.Profiles.Remove("no-such-profile");
    await api.Profiles.SetSignInMethod(work!.id, "no-such-method");
    await api.Profiles.SetServer("");
    await api.Profiles.AcceptLink({ name: "", server: "", host: "" });

    // Down again, then signed out, last of all.
    await api.Connection.ConnectWithBrowser();
    await api.Connection.Cancel();
    await api.Connection.Disconnect();
    await api.Connection.SignOut();

    expect(boundMethods(api).filter((name) => !host.called.has(name))).toEqual([]);
  }, 120_000);
});

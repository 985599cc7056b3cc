import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useApi } from "../api";
import { FakeBridge } from "../test/fakebridge";
import { mount, setHidden } from "../test/mount";
import { pageBody, pickDashboard, type PageBodyInput } from "./page";
import { spacePeriod, trendPeriod, useSpaceReader, useTrendReader } from "./pagereader";
import type { Dashboard, Space } from "./records";

const target = { profileId: "p1", host: "portal.example", slug: "tanks" };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
  document.body.innerHTML = "";
});

const pass = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

const space = (more: Partial<Space> = {}): Space => ({
  slug: "tanks",
  name: "North tanks",
  dashboards: [
    { id: "main", title: "Main", default: true },
    { id: "pumps", title: "Pumps" },
  ],
  ...more,
});

const dashboard = (id: string, refreshSeconds: number, more: Partial<Dashboard> = {}): Dashboard => ({
  id,
  refreshSeconds,
  panels: [
    { id: "level", kind: "trend", hasTrend: true, trace: { range: "24h" } },
    { id: "runway", kind: "projection", hasTrend: true },
    { id: "flat", kind: "trend", hasTrend: false },
    { id: "text", kind: "text", hasTrend: true },
  ],
  ...more,
});

type Reader = ReturnType<typeof useSpaceReader>;

function readerProbe() {
  const seen: { reader: Reader | null; trends: ReadonlyMap<string, unknown> } = { reader: null, trends: new Map() };
  let setUnits: (key: string) => void = () => {};
  function Probe() {
    const api = useApi();
    const [unitsKey, set] = useState("site:{}|en");
    setUnits = set;
    seen.reader = useSpaceReader(api, target, null, unitsKey);
    seen.trends = useTrendReader(api, target, seen.reader.dashboard, unitsKey);
    return null;
  }
  return { seen, Probe, units: (key: string) => act(async () => setUnits(key)) };
}

const spaceReads = (bridge: FakeBridge) => bridge.count("Spaces.Space");
const dashboardReads = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => c.name === "Spaces.Dashboard").map((c) => `${c.args[1] as string}:${String(c.args[2])}`);
const trendReads = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => c.name === "Spaces.Trend").map((c) => `${c.args[2] as string}/${c.args[3] as string}`);

describe("useSpaceReader", () => {
  it("reads the space and its dashboard at the dashboard's period, only while visible, at once on return and on new units", async () => {
    const bridge = new FakeBridge()
      .answer("Spaces.Space", { outcome: "ok", space: space() })
      .answer("Spaces.Dashboard", (_: unknown, id: string) => ({ outcome: "ok", dashboard: dashboard(id, 30) }))
      .answer("Spaces.Trend", { outcome: "ok", trend: { fromMs: 0, toMs: 1 } });
    const { seen, Probe, units } = readerProbe();
    const m = await mount(bridge, <Probe />);
    expect(spaceReads(bridge)).toBe(1);
    expect(dashboardReads(bridge)).toEqual(["main:true"]);
    expect(seen.reader?.dashboard?.id).toBe("main");

    await pass(spacePeriod - 1);
    expect(dashboardReads(bridge)).toHaveLength(1);
    await pass(1);
    expect(spaceReads(bridge)).toBe(2);
    expect(dashboardReads(bridge)).toEqual(["main:true", "main:false"]);

    await setHidden(true);
    await pass(5 * spacePeriod);
    expect(dashboardReads(bridge)).toHaveLength(2);
    await setHidden(false);
    expect(dashboardReads(bridge)).toHaveLength(3);

    await units("metric:{}|en");
    expect(spaceReads(bridge)).toBe(4);
    expect(dashboardReads(bridge)).toHaveLength(4);
    expect(seen.reader?.checking).toBe(true);
    await pass(800);
    expect(seen.reader?.checking).toBe(false);

    // Another tab clears the shown dashboard at once and opens the new one.
    await act(async () => seen.reader?.choose("pumps"));
    expect(dashboardReads(bridge).slice(-1)).toEqual(["pumps:true"]);
    expect(seen.reader?.dashboard?.id).toBe("pumps");

    m.unmount();
    const before = bridge.calls.length;
    await pass(10 * spacePeriod);
    expect(bridge.calls.length).toBe(before);
  });

  it("reads the space only every 30 s under a quicker dashboard", async () => {
    const bridge = new FakeBridge()
      .answer("Spaces.Space", { outcome: "ok", space: space() })
      .answer("Spaces.Dashboard", { outcome: "ok", dashboard: dashboard("main", 10, { panels: [] }) });
    const { Probe } = readerProbe();
    await mount(bridge, <Probe />);
    await pass(60_000);
    expect(dashboardReads(bridge)).toHaveLength(7);
    expect(spaceReads(bridge)).toBe(3);
  });

  it("tries every 2 s for the first 20 s while the portal never answered, then every 10 s", async () => {
    const bridge = new FakeBridge().answer("Spaces.Space", { outcome: "unreachable", space: null });
    const { seen, Probe } = readerProbe();
    await mount(bridge, <Probe />);
    await pass(20_000);
    expect(spaceReads(bridge)).toBe(11);
    expect(seen.reader?.triedAt).toBe(Date.now());
    await pass(20_000);
    expect(spaceReads(bridge)).toBe(13);
    expect(dashboardReads(bridge)).toEqual([]);
  });

  it("retries a failed call the same way and logs it", async () => {
    const bridge = new FakeBridge().fail("Spaces.Space");
    const { Probe } = readerProbe();
    await mount(bridge, <Probe />);
    await pass(4_000);
    expect(spaceReads(bridge)).toBe(3);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining("could not read a space"), expect.anything());
  });

  it("stops for a sign-in, and reads the space again at once when a dashboard's access ended", async () => {
    let outcome = "signIn";
    const bridge = new FakeBridge()
      .answer("Spaces.Space", () => ({ outcome, space: outcome === "ok" ? space() : null }))
      .answer("Spaces.Dashboard", () => ({ outcome: "accessEnded", dashboard: null, ended: { endedAt: "", message: "" } }));
    const { seen, Probe } = readerProbe();
    await mount(bridge, <Probe />);
    await pass(10 * spacePeriod);
    expect(spaceReads(bridge)).toBe(1);

    outcome = "ok";
    await act(async () => seen.reader?.reload());
    await pass(0);
    expect(spaceReads(bridge)).toBe(3);
    expect(dashboardReads(bridge)).toEqual(["main:true", "main:true"]);
    // A dashboard that stays closed waits for the space's period, no tight loop.
    await pass(spacePeriod - 1);
    expect(spaceReads(bridge)).toBe(3);
    await pass(1);
    expect(spaceReads(bridge)).toBe(4);
  });

  it("keeps the shown dashboard when the portal stops answering, marked behind", async () => {
    let outcome = "ok";
    const bridge = new FakeBridge()
      .answer("Spaces.Space", () => ({ outcome, space: outcome === "ok" ? space() : null }))
      .answer("Spaces.Dashboard", () => ({ outcome, dashboard: outcome === "ok" ? dashboard("main", 30) : null }));
    const { seen, Probe } = readerProbe();
    await mount(bridge, <Probe />);
    outcome = "unreachable";
    await pass(spacePeriod);
    expect(seen.reader?.dashboard?.id).toBe("main");
    expect(seen.reader?.space?.name).toBe("North tanks");
    expect(seen.reader?.behind).toBe(true);
    outcome = "ok";
    await pass(10_000);
    expect(seen.reader?.behind).toBe(false);
  });
});

describe("useTrendReader", () => {
  it("reads the trend panels every 60 s while visible and never again a panel it does not find", async () => {
    const bridge = new FakeBridge()
      .answer("Spaces.Space", { outcome: "ok", space: space() })
      .answer("Spaces.Dashboard", { outcome: "ok", dashboard: dashboard("main", 3600) })
      .answer("Spaces.Trend", (_: unknown, __: string, panel: string) =>
        panel === "runway" ? { outcome: "notFound" } : { outcome: "ok", trend: { fromMs: 0, toMs: 1, range: "24h" } },
      );
    const { seen, Probe, units } = readerProbe();
    await mount(bridge, <Probe />);
    expect(trendReads(bridge)).toEqual(["level/24h", "runway/"]);
    expect([...seen.trends.keys()]).toEqual(["level"]);
    await pass(trendPeriod);
    expect(trendReads(bridge)).toEqual(["level/24h", "runway/", "level/24h"]);
    await setHidden(true);
    await pass(5 * trendPeriod);
    expect(trendReads(bridge)).toHaveLength(3);
    await setHidden(false);
    expect(trendReads(bridge)).toHaveLength(4);
    await units("us:{}|en");
    expect(trendReads(bridge)).toHaveLength(5);
  });
});

describe("pickDashboard and pageBody", () => {
  it("picks the chosen dashboard, else the default, else the first", () => {
    expect(pickDashboard(space(), "pumps")).toBe("pumps");
    expect(pickDashboard(space(), "gone")).toBe("main");
    expect(pickDashboard(space({ dashboards: [{ id: "a" }, { id: "b" }] }), null)).toBe("a");
    expect(pickDashboard(space({ dashboards: [] }), "a")).toBeNull();
  });

  const base: PageBodyInput = {
    state: "connected",
    spaceAnswer: { outcome: "ok", space: null },
    hasSpace: true,
    dashboards: 2,
    dashboardAnswer: { outcome: "ok", dashboard: null },
    hasDashboard: true,
    connectedForMs: 0,
    openedBefore: true,
  };
  const cases: [string, Partial<PageBodyInput>, string][] = [
    ["not connected", { state: "connecting" }, "offline"],
    ["no answer yet", { spaceAnswer: null }, "opening"],
    ["panels", {}, "panels"],
    ["no dashboards", { dashboards: 0 }, "empty"],
    ["dashboard not read yet", { dashboardAnswer: null, hasDashboard: false }, "opening"],
    ["space not found, never opened", { spaceAnswer: { outcome: "notFound", space: null }, openedBefore: false }, "notShared:address"],
    ["space not found, opened before", { spaceAnswer: { outcome: "notFound", space: null } }, "notShared:space"],
    ["dashboard not found", { dashboardAnswer: { outcome: "notFound", dashboard: null } }, "notShared:dashboard"],
    ["unreachable with something shown", { dashboardAnswer: { outcome: "unreachable", dashboard: null } }, "panels"],
    [
      "unreachable, nothing shown, early",
      { spaceAnswer: { outcome: "unreachable", space: null }, hasSpace: false, connectedForMs: 19_999 },
      "opening",
    ],
    [
      "unreachable, nothing shown, after 20 s",
      { spaceAnswer: { outcome: "unreachable", space: null }, hasSpace: false, connectedForMs: 20_000 },
      "unreachable",
    ],
    ["terms", { spaceAnswer: { outcome: "terms", space: null, termsPath: "/terms" } }, "terms"],
    ["demo refused", { dashboardAnswer: { outcome: "demoRefused", dashboard: null } }, "demoRefused"],
  ];
  it.each(cases)("%s", (_, more, want) => {
    const body = pageBody({ ...base, ...more });
    expect(body.kind === "notShared" ? `notShared:${body.subject}` : body.kind).toBe(want);
  });
});

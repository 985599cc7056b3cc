import { act, useState } from "react";
import type { Fill } from "../screens/connection/describe";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fakebridge";
import { mount } from "../test/mount";
import { bolts, fullWave, instrumentHeight, surfaceWave } from "./geometry";
import { GlassSwitch } from "./GlassSwitch";
import { Instrument } from "./Instrument";
import { chaseOpacity, ease, GlassMotion, sloshStepAt, sloshStepsShown } from "./motion";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

function reducedMotion(on: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: on && query === "(prefers-reduced-motion: reduce)",
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
}

function pageHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
}

const boltOpacities = (root: Element) =>
  [...root.querySelectorAll("svg > circle")]
    .filter((c) => c.getAttribute("r") === "1.75")
    .map((c) => Number(c.getAttribute("fill-opacity")));

describe("the geometry", () => {
  it("places bolt 0 at -67.5° and walks clockwise", () => {
    expect(bolts[0].x).toBeCloseTo(76.46, 2);
    expect(bolts[0].y).toBeCloseTo(20.27, 2);
    expect(bolts[5].x).toBeCloseTo(20.27, 2);
    expect(bolts[5].y).toBeCloseTo(76.46, 2);
  });

  it("draws a wave of 73 points that repeats after one period", () => {
    const wave = surfaceWave(66);
    const points = wave.edge.slice(1).split(" L");
    expect(points).toHaveLength(73);
    expect(points[0].split(" ")[1]).toBe(points[24].split(" ")[1]);
    expect(wave.liquid.endsWith("L168 100 L-48 100 Z")).toBe(true);
    expect(fullWave).toEqual(wave);
  });

  it.each([
    [5, 90.6],
    [0, 98],
    [-3, 98],
    [50, 60],
    [100, 26],
    [150, 26],
  ])("puts an instrument at %j%% at height %j", (level, height) => {
    expect(instrumentHeight(level)).toBeCloseTo(height, 6);
  });
});

describe("the motion", () => {
  it("runs the chase with its head on bolt 0 first, then one bolt every 150 ms", () => {
    const at = (t: number) => Array.from({ length: 8 }, (_, k) => chaseOpacity(k, t));
    const head = (t: number) => at(t).indexOf(1);
    expect(head(0)).toBe(0);
    expect(head(150)).toBe(1);
    expect(head(1050)).toBe(7);
    expect(head(1200)).toBe(0);
    const first = at(0);
    expect(first[7]).toBeGreaterThan(first[6]);
    expect(first[6]).toBeGreaterThan(first[5]);
    expect(first.slice(1, 5)).toEqual([0, 0, 0, 0]);
  });

  it("eases the level along its curve and lands on the target in 1.4 s", () => {
    expect(ease(0)).toBe(0);
    expect(ease(1)).toBe(1);
    expect(ease(0.3)).toBeGreaterThan(0.5);
    const m = new GlassMotion("empty", 0, 0, false);
    m.aim("full", 8, 1000);
    expect(m.frame(1000).height).toBeCloseTo(98, 6);
    const mid = m.frame(1700).height;
    expect(mid).toBeLessThan(98);
    expect(mid).toBeGreaterThan(66);
    expect(m.frame(2400).height).toBe(66);
  });

  it("fades a bolt that goes out over 0.4 s, and keeps sloshing a full glass", () => {
    const m = new GlassMotion("full", 8, 0, false);
    m.aim("full", 7, 1000);
    expect(m.frame(1200).bolts[0]).toBeCloseTo(0.5, 6);
    expect(m.frame(1400).bolts).toEqual([0, 1, 1, 1, 1, 1, 1, 1]);
    expect(m.frame(3000).slosh).toBeCloseTo(36, 6);
    expect(m.frame(3100).slosh).toBeCloseTo(36, 6);
    expect(m.nextFrameIn(1300)).toBe(75);
    expect(m.nextFrameIn(10_000)).toBe(50);
  });

  it("stops once an emptied glass has settled, its surface out of sight", () => {
    const m = new GlassMotion("full", 8, 0, false);
    m.aim("empty", 0, 0);
    expect(m.nextFrameIn(1399)).toBe(75);
    expect(m.nextFrameIn(1400)).toBeNull();
  });

  it("shows the still chase and never moves with reduced motion", () => {
    const m = new GlassMotion("empty", 0, 0, true);
    m.aim("rising", 0, 10);
    expect(m.frame(500)).toEqual({ height: 71, bolts: [1, 0, 0, 0, 0, 0, 1, 1], slosh: 0 });
    expect(m.nextFrameIn(500)).toBeNull();
    m.aim("full", 3, 600);
    expect(m.frame(600)).toEqual({ height: 66, bolts: [0, 0, 0, 0, 0, 1, 1, 1], slosh: 0 });
  });
});

describe("GlassSwitch", () => {
  it.each([
    ["full", true, "true"],
    ["empty", false, "false"],
    ["rising", "mixed", "mixed"],
  ] as const)("is a switch named by its label, %s and checked %j", async (fill, checked, aria) => {
    const toggled = vi.fn();
    const m = await mount(new FakeBridge(), <GlassSwitch fill={fill} lit={8} label="Connection" checked={checked} onToggle={toggled} />);
    const glass = m.container.querySelector("button")!;
    expect(glass.getAttribute("role")).toBe("switch");
    expect(glass.getAttribute("aria-label")).toBe("Connection");
    expect(glass.getAttribute("aria-checked")).toBe(aria);
    expect(glass.dataset.fill).toBe(fill);
    glass.click();
    expect(toggled).toHaveBeenCalledTimes(1);
    m.unmount();
  });

  it("does nothing when disabled", async () => {
    const toggled = vi.fn();
    const m = await mount(new FakeBridge(), <GlassSwitch fill="empty" lit={0} label="x" checked={false} disabled onToggle={toggled} />);
    m.container.querySelector("button")!.click();
    expect(toggled).not.toHaveBeenCalled();
    m.unmount();
  });

  it("shows bolts 0, 6 and 7 still while connecting with reduced motion, with no timer running", async () => {
    reducedMotion(true);
    vi.useFakeTimers();
    const m = await mount(new FakeBridge(), <GlassSwitch fill="rising" lit={0} label="x" checked="mixed" />);
    expect(boltOpacities(m.container)).toEqual([1, 0, 0, 0, 0, 0, 1, 1]);
    expect(vi.getTimerCount()).toBe(0);
    m.unmount();
  });

  it("chases while connecting, and stops every timer while the page is hidden", async () => {
    reducedMotion(false);
    vi.useFakeTimers();
    pageHidden(false);
    const m = await mount(new FakeBridge(), <GlassSwitch fill="rising" lit={0} label="x" checked="mixed" />);
    expect(vi.getTimerCount()).toBe(1);
    const before = boltOpacities(m.container);
    vi.advanceTimersByTime(150);
    expect(boltOpacities(m.container)).not.toEqual(before);
    await act(async () => {
      pageHidden(true);
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => {
      pageHidden(false);
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(vi.getTimerCount()).toBe(1);
    m.unmount();
    expect(vi.getTimerCount()).toBe(0);
    pageHidden(false);
  });

  it("asks for no timer or frame and changes nothing while hidden, and shows the new state when seen again", async () => {
    reducedMotion(false);
    vi.useFakeTimers();
    const frames = vi.fn(() => 0);
    vi.stubGlobal("requestAnimationFrame", frames);
    pageHidden(false);
    let aim: (fill: Fill) => void = () => {};
    function Driven() {
      const [fill, setFill] = useState<Fill>("rising");
      aim = setFill;
      return <GlassSwitch fill={fill} lit={8} label="x" checked="mixed" />;
    }
    const m = await mount(new FakeBridge(), <Driven />);
    vi.advanceTimersByTime(300);
    await act(async () => {
      pageHidden(true);
      document.dispatchEvent(new Event("visibilitychange"));
    });
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    // The switch states the fill it was given; the drawing stays as it was.
    watch.observe(m.container.querySelector("svg")!, { attributes: true, subtree: true, childList: true });
    await act(async () => aim("full"));
    vi.advanceTimersByTime(5000);
    await act(async () => aim("empty"));
    await act(async () => aim("full"));
    vi.advanceTimersByTime(5000);
    await Promise.resolve();
    expect(changes).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => {
      pageHidden(false);
      document.dispatchEvent(new Event("visibilitychange"));
    });
    watch.disconnect();
    expect(boltOpacities(m.container)).toEqual([1, 1, 1, 1, 1, 1, 1, 1]);
    expect(frames).not.toHaveBeenCalled();
    m.unmount();
  });

  it("sloshes by showing one surface drawn in advance, never by reshaping one", async () => {
    reducedMotion(false);
    vi.useFakeTimers();
    pageHidden(false);
    const m = await mount(new FakeBridge(), <GlassSwitch fill="full" lit={8} label="x" checked />);
    vi.advanceTimersByTime(2000);
    const shapes = () => [...m.container.querySelectorAll("path")].map((p) => p.getAttribute("d"));
    const before = shapes();
    const shown = () => [...m.container.querySelectorAll("g[visibility=visible]")];
    const seen = new Set<Element>();
    for (let i = 0; i < 40; i++) {
      vi.advanceTimersByTime(150);
      expect(shown()).toHaveLength(1);
      seen.add(shown()[0]);
    }
    expect(seen.size).toBe(sloshStepsShown.length);
    expect(shapes()).toEqual(before);
    expect(sloshStepAt(36)).toBe(40);
    m.unmount();
  });

  it("lights the last bolts of a full glass and needs no timer when empty", async () => {
    reducedMotion(false);
    vi.useFakeTimers();
    const full = await mount(new FakeBridge(), <GlassSwitch fill="full" lit={3} label="x" checked />);
    expect(boltOpacities(full.container)).toEqual([0, 0, 0, 0, 0, 1, 1, 1]);
    full.unmount();
    const empty = await mount(new FakeBridge(), <GlassSwitch fill="empty" lit={0} label="x" checked={false} />);
    expect(vi.getTimerCount()).toBe(0);
    empty.unmount();
  });
});

describe("Instrument", () => {
  it.each([
    [5, "90.60", true],
    [0, "98.00", true],
    [50, "60.00", false],
  ])("at %j%% has its surface at %s, full mark shown %j", async (level, height, mark) => {
    const m = await mount(new FakeBridge(), <Instrument level={level} />);
    const svg = m.container.querySelector("svg")!;
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.dataset.height).toBe(height);
    expect(svg.querySelector("line") !== null).toBe(mark);
    m.unmount();
  });

  it("lights the last bolts on its flange and none without one", async () => {
    const lit = (node: Element) => [...node.querySelectorAll("circle")].filter((c) => c.getAttribute("r") === "1.75");
    const flanged = await mount(new FakeBridge(), <Instrument level={40} flange lit={2} size={48} />);
    expect(lit(flanged.container).map((c) => c.getAttribute("cx"))).toEqual([String(bolts[6].x), String(bolts[7].x)]);
    expect(flanged.container.querySelector("svg")!.getAttribute("width")).toBe("48");
    flanged.unmount();
    const bare = await mount(new FakeBridge(), <Instrument level={40} lit={2} />);
    expect(lit(bare.container)).toHaveLength(0);
    bare.unmount();
  });
});

import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fakebridge";
import { mount } from "../test/mount";
import { followBrowserLook, useReducedMotion } from "./live";

const root = document.documentElement;

afterEach(() => {
  vi.unstubAllGlobals();
  delete root.dataset.scheme;
  delete root.dataset.motion;
  document.body.innerHTML = "";
});

// The browser's media queries, as a test turns them.
function browserPrefers(initial: { dark: boolean; reduce: boolean }) {
  const state = { ...initial };
  const listeners = new Map<string, Set<() => void>>();
  vi.stubGlobal("matchMedia", (media: string) => ({
    get matches() {
      return media === "(prefers-color-scheme: dark)" ? state.dark : media === "(prefers-reduced-motion: reduce)" && state.reduce;
    },
    media,
    addEventListener: (_: string, fn: () => void) => {
      if (!listeners.has(media)) listeners.set(media, new Set());
      listeners.get(media)!.add(fn);
    },
    removeEventListener: (_: string, fn: () => void) => listeners.get(media)?.delete(fn),
  }));
  return {
    turn(to: Partial<typeof state>) {
      Object.assign(state, to);
      for (const fns of listeners.values()) for (const fn of [...fns]) fn();
    },
    listening: () => [...listeners.values()].reduce((n, fns) => n + fns.size, 0),
  };
}

describe("the page's look", () => {
  it("follows what the program hands in, whatever the browser prefers", async () => {
    const browser = browserPrefers({ dark: false, reduce: true });
    root.dataset.scheme = "dark";
    root.dataset.motion = "full";
    const stop = followBrowserLook();
    browser.turn({ dark: false, reduce: true });
    expect(root.dataset.scheme).toBe("dark");
    expect(root.dataset.motion).toBe("full");
    expect(browser.listening()).toBe(0);
    stop();

    const seen: boolean[] = [];
    function Probe() {
      seen.push(useReducedMotion());
      return null;
    }
    const m = await mount(new FakeBridge(), <Probe />);
    expect(seen.at(-1)).toBe(false);
    await act(async () => {
      root.dataset.motion = "reduce";
    });
    expect(seen.at(-1)).toBe(true);
    await act(async () => {
      root.dataset.motion = "full";
    });
    expect(seen.at(-1)).toBe(false);
    m.unmount();
  });

  it("takes the browser's preferences where no program hands one in, as they change", async () => {
    const browser = browserPrefers({ dark: true, reduce: false });
    const stop = followBrowserLook();
    expect([root.dataset.scheme, root.dataset.motion]).toEqual(["dark", "full"]);

    const seen: boolean[] = [];
    function Probe() {
      seen.push(useReducedMotion());
      return null;
    }
    const m = await mount(new FakeBridge(), <Probe />);
    await act(async () => browser.turn({ dark: false, reduce: true }));
    expect([root.dataset.scheme, root.dataset.motion]).toEqual(["light", "reduce"]);
    expect(seen.at(-1)).toBe(true);
    m.unmount();
    stop();
    expect(browser.listening()).toBe(0);
  });
});

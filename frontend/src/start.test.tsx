import { act } from "react";
import { waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { disconnected, quietBridge, workProfile } from "./test/fakebridge";
import { testCatalogues } from "./test/catalogue";
import type { Catalogue, Catalogues } from "./i18n";
import { firstScreenLimitMs, start } from "./start";

let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
  document.documentElement.lang = "en";
});
afterEach(() => {
  warn.mockRestore();
});

// English at hand, every other language fetched as the page fetches it.
const fetched: string[] = [];
const lazily = (): Catalogues => ({
  resources: { en: testCatalogues.en },
  load: async (code) => {
    fetched.push(code);
    return (testCatalogues[code]?.translation as Catalogue | undefined) ?? null;
  },
});

const started = async (bridge: ReturnType<typeof quietBridge>, catalogues = lazily()) => {
  fetched.length = 0;
  await act(async () => {
    await start(bridge, catalogues);
  });
};

const lang = () => document.documentElement.lang;
const navLabel = () => document.querySelector("nav")?.getAttribute("aria-label");
const warned = () => warn.mock.calls.map((c: unknown[]) => c[0]);

describe("the start", () => {
  it("draws the first frame in the language the program answers", async () => {
    const bridge = quietBridge().answer("Preferences.Language", "es");
    await started(bridge);
    await waitFor(() => expect(navLabel()).toBe("Secciones"));
    expect(lang()).toBe("es");
    expect(bridge.calls.find((c) => c.name === "Preferences.Language")?.args).toEqual([[...navigator.languages]]);
    expect(fetched).toEqual(["es"]);
  });

  it("shows English texts under the language when its catalogue cannot be fetched", async () => {
    const bridge = quietBridge().answer("Preferences.Language", "es");
    await started(bridge, { resources: { en: testCatalogues.en }, load: () => Promise.reject(new Error("gone")) });
    await waitFor(() => expect(warned()).toContain("could not fetch the es catalogue"));
    await waitFor(() => expect(navLabel()).toBe("Sections"));
    expect(lang()).toBe("es");
  });

  it("follows the program's preferences event", async () => {
    const bridge = quietBridge().answer("Preferences.Language", "es");
    await started(bridge);
    await waitFor(() => expect(navLabel()).toBe("Secciones"));
    bridge.answer("Preferences.Language", "en");
    await act(async () => bridge.emit("tarnbrook:preferences"));
    await waitFor(() => expect(navLabel()).toBe("Sections"));
    expect(lang()).toBe("en");
  });

  it("applies only the latest of several language answers, whatever order they arrive in", async () => {
    const bridge = quietBridge().answer("Preferences.Language", "en");
    await started(bridge);
    await waitFor(() => expect(navLabel()).toBe("Sections"));
    const held = bridge.hold("Preferences.Language");
    await act(async () => {
      bridge.emit("tarnbrook:preferences");
      bridge.emit("tarnbrook:preferences");
    });
    held[1].resolve("es");
    await waitFor(() => expect(navLabel()).toBe("Secciones"));
    await act(async () => held[0].resolve("en"));
    expect(lang()).toBe("es");
    expect(navLabel()).toBe("Secciones");
  });

  it("keeps the window's language when asking again fails", async () => {
    const bridge = quietBridge().answer("Preferences.Language", "es");
    await started(bridge);
    await waitFor(() => expect(navLabel()).toBe("Secciones"));
    bridge.fail("Preferences.Language");
    await act(async () => bridge.emit("tarnbrook:preferences"));
    await waitFor(() => expect(warned()).toContain("could not ask for the language"));
    expect(lang()).toBe("es");
    expect(navLabel()).toBe("Secciones");
  });

  it("shows English and says why when the language cannot be asked", async () => {
    const bridge = quietBridge().fail("Preferences.Language");
    await started(bridge);
    await waitFor(() => expect(warned()).toContain("could not ask for the language, showing English"));
    await waitFor(() => expect(navLabel()).toBe("Sections"));
    expect(lang()).toBe("en");
  });

  it("paints nothing until the first screen is known, then the real one", async () => {
    const bridge = quietBridge();
    const status = bridge.hold("Connection.Status");
    const profiles = bridge.hold("Profiles.List");
    let done = false;
    const starting = start(bridge, lazily()).then(() => {
      done = true;
    });
    // Nothing can show that it did not paint: the page is given a while.
    const aWhile = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 50)));
    const painted = () => document.getElementById("root")?.childElementCount;
    await aWhile();
    // The placeholder status would be the first thing drawn.
    expect(done).toBe(false);
    expect(painted()).toBe(0);
    await act(async () => status[0].resolve(disconnected));
    await aWhile();
    expect(painted()).toBe(0);
    await act(async () => {
      // The status coming to be known asked for no second listing to wait for.
      expect(profiles).toHaveLength(1);
      profiles[0].resolve({ profiles: [workProfile], problem: "" });
      await starting;
    });
    await waitFor(() => expect(document.getElementById("root")?.textContent).toContain("Disconnected"));
    expect(document.getElementById("root")?.textContent).not.toContain("Checking…");
  });

  it("paints its placeholders when the program does not answer in time", async () => {
    vi.useFakeTimers();
    try {
      const bridge = quietBridge();
      bridge.hold("Connection.Status");
      const starting = start(bridge, lazily());
      await act(async () => {
        await vi.advanceTimersByTimeAsync(firstScreenLimitMs);
        await starting;
      });
      expect(document.getElementById("root")?.childElementCount).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stops without a root element", async () => {
    document.body.innerHTML = "";
    await expect(start(quietBridge(), lazily())).rejects.toThrow("index.html has no #root");
  });
});

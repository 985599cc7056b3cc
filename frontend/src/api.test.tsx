import { waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { makeApi } from "./api";
import { App } from "./app/App";
import { disconnected, FakeBridge, quietBridge } from "./test/fakebridge";
import { mount } from "./test/mount";
import { watchWarnings } from "./test/settings";

const warned = watchWarnings();

describe("answers checked at the facade", () => {
  it("fails a malformed answer, naming where it is wrong but never what it held", async () => {
    const bridge = new FakeBridge().answer("Connection.Status", {
      ...disconnected,
      state: "sideways",
      serverReachable: "ann@example.test",
    });
    const failure = makeApi(bridge).Connection.Status();
    await expect(failure).rejects.toThrow(/Connection\.Status is malformed: state: .*; serverReachable: /);
    await expect(failure).rejects.not.toThrow(/ann@example\.test|sideways/);
  });

  it("passes a well-formed answer on, without fields the page does not know", async () => {
    const bridge = new FakeBridge().answer("Connection.Status", { ...disconnected, later: 1 });
    expect(await makeApi(bridge).Connection.Status()).toEqual(disconnected);
  });

  it("drops a malformed event payload with a line on the console, and passes a good one", () => {
    const bridge = new FakeBridge();
    const seen: unknown[] = [];
    makeApi(bridge).on("tarnbrook:activity", (activity) => seen.push(activity));
    bridge.emit("tarnbrook:activity", "juggling");
    bridge.emit("tarnbrook:activity", "signingIn");
    expect(seen).toEqual(["signingIn"]);
    expect(warned()).toEqual(["could not take tarnbrook:activity"]);
  });

  // What a user reads and hears of the window.
  const seen = (root: Element) => ({
    text: root.textContent,
    labels: [...root.querySelectorAll("[aria-label]")].map((el) => el.getAttribute("aria-label")),
  });

  // A malformed answer shows as the same failure as a call that failed.
  it.each([
    ["the status", "Connection.Status", { ...disconnected, state: 7 }, "could not ask for the status"],
    ["the profiles", "Profiles.List", { profiles: "Work", problem: "" }, "could not list the profiles"],
    ["the update offer", "Updates.Current", { version: 82, enforced: false, installing: false }, "could not ask about updates"],
  ])("shows a window whose answer for %s is malformed as one whose call failed", async (_, name, malformed, phrase) => {
    const failed = await mount(quietBridge().fail(name), <App />);
    await waitFor(() => expect(warned()).toContain(phrase));
    const shown = seen(failed.container);
    failed.unmount();
    vi.mocked(console.warn).mockClear();
    const m = await mount(quietBridge().answer(name, malformed), <App />);
    await waitFor(() => expect(warned()).toContain(phrase));
    expect(seen(m.container)).toEqual(shown);
    expect(m.container.textContent).not.toMatch(/undefined|NaN|\[object/);
    m.unmount();
  });
});

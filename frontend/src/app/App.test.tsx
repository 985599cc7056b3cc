import { act } from "react";
import { waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { quietBridge } from "../test/fakebridge";
import { findSelector, mount } from "../test/mount";
import { App } from "./App";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

const press = async (target: Element, key: string) => {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
};

describe("the window", () => {
  it("shows the section switch with the current section marked, and the update dot", async () => {
    const bridge = quietBridge().answer("Updates.Current", { version: "0.82.0", enforced: false, installing: false });
    const m = await mount(bridge, <App />);
    await findSelector(m.container, 'nav [aria-label="Update waiting"]');
    await waitFor(() => expect(m.container.querySelector("h1")?.textContent).toBe("Disconnected"));
    const nav = m.container.querySelector("nav")!;
    expect(nav.getAttribute("aria-label")).toBe("Sections");
    const buttons = [...nav.querySelectorAll("button")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Connection", "Spaces", "Settings"]);
    expect(buttons.map((b) => b.getAttribute("aria-current"))).toEqual(["page", null, null]);
    expect(buttons.map((b) => b.tabIndex)).toEqual([0, -1, -1]);
    m.unmount();
  });

  it("moves between sections with the arrow keys, wrapping round", async () => {
    const m = await mount(quietBridge(), <App />);
    const current = () => m.container.querySelector('[aria-current="page"]')!;
    await press(current(), "ArrowLeft");
    expect(current().textContent).toBe("Settings");
    expect(document.activeElement).toBe(current());
    await press(current(), "ArrowRight");
    expect(current().textContent).toBe("Connection");
    m.unmount();
  });

  it("shows only the name while the frame shows no section", async () => {
    const bridge = quietBridge().answer("Connection.Connect", "demoRole");
    const m = await mount(bridge, <App />);
    await act(async () => bridge.emit("tarnbrook:demo-role"));
    await waitFor(() => expect(m.container.querySelector("header")?.textContent).toBe("Tarnbrook"));
    expect(m.container.querySelector("nav")).toBeNull();
    m.unmount();
  });
});

describe("the dialogs", () => {
  it("shows a linked profile's name as text and drops the link on Escape", async () => {
    const name = '<img src=x onerror="alert(1)">{{server}}';
    const bridge = quietBridge().answer("Profiles.TakeLink", {
      link: { name, server: "https://acme.example", host: "acme.example" },
      space: null,
      widget: null,
      refusal: "",
    });
    const m = await mount(bridge, <App />);
    const dialog = await findSelector(m.container, "dialog");
    expect(dialog.querySelector("h2")?.textContent).toBe(`Add ${name}?`);
    expect(dialog.querySelector("img")).toBeNull();
    await press(dialog, "Escape");
    expect(m.container.querySelector("dialog")).toBeNull();
    expect(bridge.count("Profiles.AcceptLink")).toBe(0);
    m.unmount();
  });

  it.each([
    ["invalid", "Invalid link"],
    ["server", "Bad server"],
  ])("says why a link with the refusal %j was refused", async (refusal, text) => {
    const bridge = quietBridge().answer("Profiles.TakeLink", { link: null, space: null, widget: null, refusal });
    const m = await mount(bridge, <App />);
    const dialog = await findSelector(m.container, "dialog");
    expect(dialog.querySelector("p")?.textContent).toBe(text);
    m.unmount();
  });

  it("closes the updated dialog by Escape and focuses its OK button when it opens", async () => {
    const bridge = quietBridge()
      .answer("ReleaseNotes.TakeUpdated", { from: "0.81.4", to: "0.82.0" })
      .answer("ReleaseNotes.Between", {
        state: "read",
        releases: [
          { version: "0.82.0", date: "", notes: "Faster." },
          { version: "0.81.5", date: "", notes: "Fixes." },
        ],
      });
    const m = await mount(bridge, <App />);
    const dialog = await findSelector(m.container, "dialog");
    expect(dialog.querySelector("h2")?.textContent).toBe("Updated to 0.82.0");
    expect(dialog.textContent).toContain("Updated from 0.81.4 · 2 releases");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("OK"));
    await press(dialog, "Escape");
    expect(m.container.querySelector("dialog")).toBeNull();
    m.unmount();
  });
});

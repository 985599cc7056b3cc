import { afterEach, beforeEach, expect, vi, type MockInstance } from "vitest";
import { act } from "react";
import { waitFor } from "@testing-library/react";
import type { SettingsPage } from "../app/frame";
import { useFrame } from "../app/stores";
import type { Bridge } from "../bridge";
import { catalogues } from "./catalogue";
import { SettingsPages } from "../settings/SettingsPages";
import { noLocks } from "../state/profiles";
import { noUpdate } from "../state/updates";
import { mountStores } from "./mount";

// The settings section on the frame, with the real catalogues, opened at a
// page.
export async function mountSettings(bridge: Bridge, page: SettingsPage, options: { now?: () => number } = {}) {
  function Section() {
    return useFrame((f) => f.section) === "settings" ? <SettingsPages /> : null;
  }
  const m = await mountStores(bridge, <Section />, { now: options.now, resources: catalogues() });
  const container = m.container;
  // Opened once the start-up answers the pages show are in, as a user
  // would. An answer is a new object even where it equals the default.
  await waitFor(() => {
    expect(m.connection().status).not.toBeNull();
    expect(m.profiles().profiles).not.toBeNull();
    expect(m.profiles().locks).not.toBe(noLocks);
    expect(m.updates().versions).not.toBeNull();
    expect(m.updates().update).not.toBe(noUpdate);
  });
  await act(async () => m.stores.actions.openSettings(page));
  const i18n = m.i18n;
  const en = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);
  const all = <E extends Element>(selector: string) => [...container.querySelectorAll<E>(selector)];
  const byText = (text: string): HTMLElement => {
    const found = all<HTMLElement>("button, label, a, [role=switch]").find(
      (el) => el.textContent?.trim() === text || el.getAttribute("aria-label") === text,
    );
    if (!found) throw new Error(`nothing reads ${JSON.stringify(text)}`);
    return found;
  };
  return {
    container,
    i18n,
    en,
    stores: m.stores,
    frame: m.frame,
    updates: m.updates,
    preferences: m.preferences,
    text: () => container.textContent ?? "",
    // Waits until the page reads `text` somewhere.
    shows: (text: string) => waitFor(() => expect(container.textContent).toContain(text)),
    all,
    // Buttons (and labels) whose whole text, or spoken label, is `text`.
    buttons: (text: string) =>
      all<HTMLButtonElement>("button").filter(
        (el) => el.textContent?.trim() === text || el.getAttribute("aria-label") === text,
      ),
    byText,
    async click(target: string | Element) {
      const el = typeof target === "string" ? byText(target) : target;
      await act(async () => (el as HTMLElement).click());
    },
    async type(label: string, value: string) {
      const field = all<HTMLLabelElement>("label").find((l) => l.textContent === label);
      const input = field && (document.getElementById(field.htmlFor) as HTMLInputElement | null);
      if (!input) throw new Error(`no field ${label}`);
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      await act(async () => {
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      return input;
    },
    async submit() {
      const form = container.querySelector("form")!;
      await act(async () => form.requestSubmit());
    },
    unmount: m.unmount,
  };
}

// Console warnings are what a failed call leaves; each test starts with none
// and reads the phrases written.
export function watchWarnings(): () => unknown[] {
  let warn: MockInstance<typeof console.warn>;
  beforeEach(() => {
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    warn.mockRestore();
    document.body.innerHTML = "";
  });
  return () => warn.mock.calls.map((c: unknown[]) => c[0]);
}

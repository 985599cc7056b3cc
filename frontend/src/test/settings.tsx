import { afterEach, beforeEach, vi, type MockInstance } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { useApi } from "../api";
import { BridgeContext, type Bridge } from "../bridge";
import { useFrame, type Frame, type FrameOptions, type SettingsPage } from "../app/frame";
import { catalogues, createI18n } from "../i18n";
import { SettingsPages } from "../settings/SettingsPages";
import { settle } from "./mount";

// The settings section on the frame, with the real catalogues, opened at a
// page.
export async function mountSettings(bridge: Bridge, page: SettingsPage, options: FrameOptions = {}) {
  const seen: { frame: Frame | null } = { frame: null };
  function Section() {
    const frame = useFrame(useApi(), options);
    seen.frame = frame;
    return frame.section === "settings" ? <SettingsPages frame={frame} /> : null;
  }
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  const i18n = createI18n(catalogues(), "en");
  await act(async () => {
    root.render(
      <I18nextProvider i18n={i18n}>
        <BridgeContext.Provider value={bridge}>
          <Section />
        </BridgeContext.Provider>
      </I18nextProvider>,
    );
  });
  await settle();
  // Opened once the start-up answers are in, as a user would.
  await act(async () => seen.frame!.actions.openSettings(page));
  await settle();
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
    get frame(): Frame {
      return seen.frame!;
    },
    text: () => container.textContent ?? "",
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
      await settle();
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
      await settle();
    },
    unmount() {
      act(() => root.unmount());
      container.remove();
    },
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

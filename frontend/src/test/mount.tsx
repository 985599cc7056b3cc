import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import type { Resource } from "i18next";
import { I18nextProvider } from "react-i18next";
import { useApi } from "../api";
import { BridgeContext, type Bridge } from "../bridge";
import { useFrame, type Frame, type FrameOptions } from "../app/frame";
import { createI18n } from "../i18n";
import { testCatalogues } from "./catalogue";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Hides or shows the page again, as the window's visibility changes would.
export async function setHidden(hidden: boolean): Promise<void> {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  await act(async () => document.dispatchEvent(new Event("visibilitychange")));
}

// Lets every answer already given travel through the promise chains.
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

export async function mount(bridge: Bridge, node: ReactNode, language = "en", resources: Resource = testCatalogues) {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  const i18n = createI18n(resources, language);
  await act(async () => {
    root.render(
      <I18nextProvider i18n={i18n}>
        <BridgeContext.Provider value={bridge}>{node}</BridgeContext.Provider>
      </I18nextProvider>,
    );
  });
  await settle();
  return {
    container,
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

// The frame's state and actions as a screen sees them.
export async function mountFrame(bridge: Bridge, options: FrameOptions = {}) {
  const seen: { frame: Frame | null } = { frame: null };
  function Probe() {
    seen.frame = useFrame(useApi(), options);
    return null;
  }
  const mounted = await mount(bridge, <Probe />);
  return {
    ...mounted,
    get frame(): Frame {
      if (!seen.frame) throw new Error("the frame did not render");
      return seen.frame;
    },
    async act(step: (frame: Frame) => unknown) {
      await act(async () => {
        await step(seen.frame!);
      });
      await settle();
    },
  };
}

export class Clock {
  constructor(public time = Date.parse("2026-01-01T10:00:00Z")) {}
  now = () => this.time;
}

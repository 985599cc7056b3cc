import { afterEach, describe, expect, it } from "vitest";
import { createI18n } from "../i18n";
import { mount } from "../test/mount";
import { quietBridge } from "../test/fakebridge";
import { I18nextProvider } from "react-i18next";
import { KeyText } from "./controls";
import ui from "./controls.module.css";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the shared controls", () => {
  it("shows the keys of a hint text as key caps and nothing else as markup", async () => {
    const i18n = createI18n(
      { en: { translation: { hint: { space: "Press <key>Space</key> to connect <b>now</b>" } } } },
      "en",
    );
    const m = await mount(
      quietBridge(),
      <I18nextProvider i18n={i18n}>
        <KeyText i18nKey="hint.space" />
      </I18nextProvider>,
    );
    const kbd = m.container.querySelector(`kbd.${ui.key}`);
    expect(kbd?.textContent).toBe("Space");
    expect(m.container.querySelector("b")).toBeNull();
    m.unmount();
  });
});

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { makeApi, preferredLanguages } from "./api";
import { BridgeContext, couldNot, type Bridge } from "./bridge";
import { App } from "./app/App";
import { applyLanguage, createI18n, ensureLanguage, type Catalogues } from "./i18n";

async function askLanguage(api: ReturnType<typeof makeApi>): Promise<string> {
  try {
    return await api.Preferences.Language(preferredLanguages());
  } catch (error) {
    console.warn("could not ask for the language, showing English", error);
    return "en";
  }
}

// The language is settled before the first render, so the first frame is
// already in it; the program's preferences and the browser's languages move
// it afterwards.
export async function start(bridge: Bridge, catalogues: Catalogues): Promise<void> {
  const api = makeApi(bridge);
  const language = await askLanguage(api);
  await ensureLanguage(catalogues, language);
  const i18n = createI18n(catalogues.resources, language);
  applyLanguage(i18n, language);
  // Answers may come back in another order than asked: only the latest
  // asking may move the window, and one that fails leaves it as it is.
  let asked = 0;
  const again = () => {
    const mine = ++asked;
    api.Preferences.Language(preferredLanguages()).then(
      async (code) => {
        await ensureLanguage(catalogues, code, i18n);
        if (mine === asked) applyLanguage(i18n, code);
      },
      (error: unknown) => couldNot("ask for the language", error),
    );
  };
  api.on("tarnbrook:preferences", again);
  window.addEventListener("languagechange", again);

  const root = document.getElementById("root");
  if (!root) throw new Error("index.html has no #root");
  createRoot(root).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <BridgeContext.Provider value={bridge}>
          <App />
        </BridgeContext.Provider>
      </I18nextProvider>
    </StrictMode>,
  );
}

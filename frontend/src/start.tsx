import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { makeApi, preferredLanguages } from "./api";
import { BridgeContext, couldNot, type Bridge } from "./bridge";
import { App } from "./app/App";
import { createStores, screenOf, type Stores } from "./app/frame";
import { loadScreen } from "./app/sections";
import { applyLanguage, createI18n, ensureLanguage, type Catalogues } from "./i18n";

async function askLanguage(api: ReturnType<typeof makeApi>): Promise<string> {
  try {
    return await api.Preferences.Language(preferredLanguages());
  } catch (error) {
    console.warn("could not ask for the language, showing English", error);
    return "en";
  }
}

// How long the first render waits for the program's first answers and the
// faces: a program that does not answer still gets a window, with its
// placeholders.
export const firstScreenLimitMs = 3000;

function within<T>(work: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    void work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

// Resolves once the stores know what the first screen is: the connection's
// status and the profiles, which choose between first run and a section.
function firstAnswers(stores: Stores): Promise<void> {
  const known = () =>
    stores.connection.store.getState().status !== null && stores.profiles.store.getState().profiles !== null;
  return new Promise((resolve) => {
    if (known()) return resolve();
    const offs = [stores.connection.store.subscribe(check), stores.profiles.store.subscribe(check)];
    function check() {
      if (!known()) return;
      offs.forEach((off) => off());
      resolve();
    }
  });
}

// The faces the first screen is set in, for the catalogue's own text: a
// frame in a fallback face that then swaps is a frame the user sees jump.
function facesLoaded(sample: string): Promise<unknown> {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts) return Promise.resolve();
  const faces = ['400 1em "Archivo Variable"', '600 1em "Archivo Variable"', '400 1em "IBM Plex Mono"'];
  return Promise.all(faces.map((face) => fonts.load(face, sample)));
}

// Some of a catalogue's texts, for the faces to load the ranges they need.
function textsOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value !== "object" || value === null) return "";
  let out = "";
  for (const item of Object.values(value)) {
    out += textsOf(item);
    if (out.length >= 2000) break;
  }
  return out;
}

function sampleOf(catalogues: Catalogues, language: string): string {
  return textsOf(catalogues.resources[language]?.translation).slice(0, 2000) || "Tarnbrook";
}

// The language is settled before the first render, so the first frame is
// already in it; the program's preferences and the browser's languages move
// it afterwards. The first render also waits for the answers that choose the
// first screen and for its faces, so that the first frame the window paints
// is the real first screen, not a placeholder in a fallback face.
export async function start(bridge: Bridge, catalogues: Catalogues): Promise<void> {
  const api = makeApi(bridge);
  const stores = createStores(api);
  // Subscribed before anything is asked, so no event that the first
  // answers cause is missed; the stores run for the page's whole life.
  stores.start();
  // Once the answers have chosen the first screen, its script if it has one
  // of its own (a program that does not answer leaves the connection
  // screen, which is in this one).
  const answered = within(firstAnswers(stores), firstScreenLimitMs).then(() =>
    within(loadScreen(screenOf(stores)), firstScreenLimitMs),
  );
  // The faces start to load now, for the English texts, beside the first
  // answers rather than after the language's: most languages need no
  // other ranges, and another one's are asked for once it is known.
  const englishFaces = within(facesLoaded(sampleOf(catalogues, "en")), firstScreenLimitMs);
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
  await Promise.all([
    answered,
    englishFaces,
    within(facesLoaded(sampleOf(catalogues, language)), firstScreenLimitMs),
  ]);
  createRoot(root).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <BridgeContext.Provider value={bridge}>
          <App stores={stores} />
        </BridgeContext.Provider>
      </I18nextProvider>
    </StrictMode>,
  );
}

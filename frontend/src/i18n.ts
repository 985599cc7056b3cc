import i18next, { type i18n as I18n, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";
import english from "../../locales/en.json";

export type Catalogue = Record<string, unknown>;

// The catalogues at hand, and how to fetch another language's.
export interface Catalogues {
  resources: Resource;
  // The language's catalogue, or null when the page has none for it.
  load(code: string): Promise<Catalogue | null>;
}

const codeOf = (path: string) => path.slice(path.lastIndexOf("/") + 1, -".json".length);

// The catalogues, shared with the program, keyed by their file names.
// English, which every text falls back to, is part of the script; each other
// language is a file of its own, fetched when it is first shown, so the
// script the window waits for carries one language only.
export function pageCatalogues(): Catalogues {
  const others = import.meta.glob<Catalogue>(["../../locales/*.json", "!../../locales/en.json"], {
    import: "default",
  });
  const files = new Map(Object.entries(others).map(([path, load]) => [codeOf(path), load]));
  return {
    resources: { en: { translation: english } },
    load: async (code) => (await files.get(code)?.()) ?? null,
  };
}

// Makes sure the language's catalogue is at hand; one that cannot be fetched
// leaves the texts in English.
export async function ensureLanguage(catalogues: Catalogues, code: string, instance?: I18n): Promise<void> {
  if (catalogues.resources[code]) return;
  let catalogue: Catalogue | null = null;
  try {
    catalogue = await catalogues.load(code);
  } catch (error) {
    console.warn(`could not fetch the ${code} catalogue`, error);
  }
  if (!catalogue || catalogues.resources[code]) return;
  catalogues.resources[code] = { translation: catalogue };
  instance?.addResourceBundle(code, "translation", catalogue);
}

export function createI18n(resources: Resource, language: string): I18n {
  const instance = i18next.createInstance();
  // With its resources given, i18next is ready once init returns.
  void instance.use(initReactI18next).init({
    resources,
    lng: language,
    fallbackLng: "en",
    // Values are shown by React as text, never parsed as markup, so escaping
    // them here would only show entities to the user. A value that looks like
    // "{{name}}" is not interpolated again.
    interpolation: { escapeValue: false, skipOnVariables: true },
    initAsync: false,
    returnNull: false,
  });
  return instance;
}

export function applyLanguage(instance: I18n, code: string): void {
  document.documentElement.lang = code;
  if (instance.language !== code) void instance.changeLanguage(code);
}

import i18next, { type i18n as I18n, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";

// The catalogues, shared with the program, keyed by their file names.
export function catalogues(): Resource {
  const files = import.meta.glob<{ default: Record<string, unknown> }>("../../locales/*.json", {
    eager: true,
  });
  const resources: Resource = {};
  for (const [path, module] of Object.entries(files)) {
    const code = path.slice(path.lastIndexOf("/") + 1, -".json".length);
    resources[code] = { translation: module.default };
  }
  return resources;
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

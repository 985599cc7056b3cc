import type { Resource } from "i18next";

// Every catalogue of the page, at hand at once, for tests that show the
// page's real texts.
export function catalogues(): Resource {
  const files = import.meta.glob<Record<string, unknown>>("../../../locales/*.json", { eager: true, import: "default" });
  const resources: Resource = {};
  for (const [path, translation] of Object.entries(files)) {
    resources[path.slice(path.lastIndexOf("/") + 1, -".json".length)] = { translation };
  }
  return resources;
}

// A few texts of each language, enough to tell which one the page shows.
export const testCatalogues: Resource = {
  en: {
    translation: {
      sections: { label: "Sections", connection: "Connection", spaces: "Spaces", settings: "Settings", updateWaiting: "Update waiting" },
      status: { disconnected: "Disconnected", connected: "Connected", connecting: "Connecting", unknown: "Unknown" },
      problem: { timedOut: "Timed out" },
      link: {
        title: "Add {{name}}?",
        body: "Add {{name}}",
        server: "Server",
        confirm: "Add",
        cancel: "Cancel",
        spaceTitle: "Open space?",
        spaceBody: "Open it",
        space: "Space",
        spaceConfirm: "Open",
        refusedTitle: "Refused",
        ok: "OK",
        refused: { invalid: "Invalid link", server: "Bad server" },
      },
      updated: {
        title: "Updated to {{version}}",
        from: "Updated from {{version}}",
        fromReleases_one: "Updated from {{version}} · {{count}} release",
        fromReleases_other: "Updated from {{version}} · {{count}} releases",
        notes: "Release notes",
        ok: "OK",
      },
      aboutPage: { inEnglish: "In English" },
    },
  },
  es: {
    translation: {
      sections: { label: "Secciones", connection: "Conexión", spaces: "Espacios", settings: "Ajustes", updateWaiting: "Actualización" },
      status: { disconnected: "Desconectado", connected: "Conectado" },
      aboutPage: { inEnglish: "En inglés" },
    },
  },
};

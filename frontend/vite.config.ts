import { createHash } from "node:crypto";
import { defineConfig, type Plugin } from "vitest/config";

// The page allows nothing but its own files. The one inline style of
// index.html (the background painted before the style sheet arrives) is
// allowed by its hash, computed from the built text so the two never drift.
function contentSecurityPolicy(): Plugin {
  return {
    name: "tarnbrook-csp",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const styles = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map(
          (m) => `'sha256-${createHash("sha256").update(m[1]).digest("base64")}'`,
        );
        const policy = `default-src 'self'; style-src 'self' ${styles.join(" ")}`;
        return html.replace(
          "<!--csp-->",
          `<meta http-equiv="Content-Security-Policy" content="${policy}">`,
        );
      },
    },
  };
}

// The faces the first screen's English texts are set in, fetched beside the
// script: asked for by the style sheet alone, they were fetched only once the
// script had run, and the first frame waits for them.
function preloadFaces(faces: string[]): Plugin {
  return {
    name: "tarnbrook-preload-faces",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        const files = Object.keys(context.bundle ?? {});
        const tags = faces.map((face) => {
          const file = files.find((f) => f.includes(`/${face}-`) && f.endsWith(".woff2"));
          if (!file) throw new Error(`the face ${face} is not in the page`);
          return {
            tag: "link",
            attrs: { rel: "preload", href: `/${file}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head" as const,
          };
        });
        return { html, tags };
      },
    },
  };
}

// The scripts as plain ASCII, every other character written as an escape.
// The web engine keeps a script's text for as long as its functions live: an
// ASCII script it keeps as the very bytes it fetched, while one other
// character has it keep a decoded copy beside them as well, of two bytes a
// character once one of them is outside Latin-1 (a typographic quote in a
// catalogue is enough).
function asciiScripts(): Plugin {
  const escape = (c: string) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`;
  return {
    name: "tarnbrook-ascii-scripts",
    apply: "build",
    generateBundle(_, bundle) {
      for (const file of Object.values(bundle)) {
        // One UTF-16 unit at a time: a character beyond the first plane
        // becomes its two halves, which strings, templates and patterns read
        // back as the one character.
        if (file.type === "chunk") file.code = file.code.replace(/[^\0-\x7f]/g, escape);
      }
    },
  };
}

export default defineConfig({
  plugins: [
    asciiScripts(),
    contentSecurityPolicy(),
    preloadFaces(["archivo-latin-wdth-normal", "ibm-plex-mono-latin-400-normal"]),
  ],
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts stay files: inlining them would bloat the script the page waits for.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A page test mounts the whole frame; on a machine busy with parallel
    // builds that alone can take seconds. Nothing here waits on a clock.
    testTimeout: 30000,
  },
});

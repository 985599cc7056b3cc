import { describe, expect, it } from "vitest";
import { catalogues } from "../test/catalogue";

type Texts = Record<string, string>;

function flatten(group: object, prefix = ""): Texts {
  const texts: Texts = {};
  for (const [name, value] of Object.entries(group)) {
    if (typeof value === "string") texts[prefix + name] = value;
    else Object.assign(texts, flatten(value as object, `${prefix}${name}.`));
  }
  return texts;
}

// How each language names the two places.
const words: Record<string, { menuBar: RegExp; area: RegExp }> = {
  en: { menuBar: /menu bar/i, area: /notification area/i },
  es: { menuBar: /barra de menús/i, area: /área de notificación/i },
  pl: { menuBar: /pask\w* menu/i, area: /obszar\w* powiadomień/i },
};

// The key of a text's notification-area wording, as the catalogue names them.
const twin = (key: string) => (key.includes("MenuBar") ? key.replace("MenuBar", "NotificationArea") : `${key}NotificationArea`);

describe("the catalogues' words for where the program stays", () => {
  const all = catalogues();
  const english = flatten(all.en.translation as object);
  const speaking = Object.keys(english).filter((key) => words.en.menuBar.test(english[key]));

  // Linux has no menu bar: a text that names it needs the words a Linux
  // desktop uses, in every language.
  it.each(Object.keys(words))("give every text that names the menu bar a notification-area wording, in %s", (language) => {
    const texts = flatten(all[language].translation as object);
    const { menuBar, area } = words[language];
    expect(speaking).not.toEqual([]);
    expect(Object.keys(texts).filter((key) => menuBar.test(texts[key]))).toEqual(speaking);
    for (const key of speaking) {
      expect(texts[twin(key)], twin(key)).toMatch(area);
      expect(texts[twin(key)], twin(key)).not.toMatch(menuBar);
    }
  });
});

// How each language names where a desktop's programs are opened from.
const launchers: Record<string, { startMenu: RegExp; applications: RegExp }> = {
  en: { startMenu: /start menu/i, applications: /applications menu/i },
  es: { startMenu: /menú inicio/i, applications: /menú de aplicaciones/i },
  pl: { startMenu: /menu start/i, applications: /menu aplikacji/i },
};

// The key of a text's Linux wording: "fatalError.body" has "fatalError.linuxBody".
const linuxTwin = (key: string) => {
  const at = key.lastIndexOf(".") + 1;
  return `${key.slice(0, at)}linux${key[at].toUpperCase()}${key.slice(at + 1)}`;
};

describe("the catalogues' words for where programs are opened from", () => {
  const all = catalogues();
  const english = flatten(all.en.translation as object);
  const speaking = Object.keys(english).filter((key) => launchers.en.startMenu.test(english[key]));

  // A Linux desktop has no Start menu: a text that names it needs the words
  // of a Linux desktop, in every language.
  it.each(Object.keys(launchers))("give every text that names the Start menu a Linux wording, in %s", (language) => {
    const texts = flatten(all[language].translation as object);
    const { startMenu, applications } = launchers[language];
    expect(speaking).not.toEqual([]);
    expect(Object.keys(texts).filter((key) => startMenu.test(texts[key]))).toEqual(speaking);
    for (const key of speaking) {
      expect(texts[linuxTwin(key)], linuxTwin(key)).toMatch(applications);
      expect(texts[linuxTwin(key)], linuxTwin(key)).not.toMatch(startMenu);
    }
  });
});

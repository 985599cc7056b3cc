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

// A place of another desktop that Linux has not: how each language names it
// and what a Linux desktop has instead, and the key of a text's Linux wording.
interface Place {
  words: Record<string, { theirs: RegExp; linux: RegExp }>;
  twin: (key: string) => string;
}

const places: Record<string, Place> = {
  // Where the program stays: the catalogue names the wording after the place.
  "menu bar": {
    words: {
      en: { theirs: /menu bar/i, linux: /notification area/i },
      es: { theirs: /barra de menús/i, linux: /área de notificación/i },
      pl: { theirs: /pask\w* menu/i, linux: /obszar\w* powiadomień/i },
    },
    twin: (key) => (key.includes("MenuBar") ? key.replace("MenuBar", "NotificationArea") : `${key}NotificationArea`),
  },
  // Where programs are opened from: "fatalError.body" has "fatalError.linuxBody".
  "Start menu": {
    words: {
      en: { theirs: /start menu/i, linux: /applications menu/i },
      es: { theirs: /menú inicio/i, linux: /menú de aplicaciones/i },
      pl: { theirs: /menu start/i, linux: /menu aplikacji/i },
    },
    twin: (key) => {
      const at = key.lastIndexOf(".") + 1;
      return `${key.slice(0, at)}linux${key[at].toUpperCase()}${key.slice(at + 1)}`;
    },
  },
};

describe.each(Object.entries(places))("the catalogues' words for the %s", (_, { words, twin }) => {
  const all = catalogues();
  const english = flatten(all.en.translation as object);
  const speaking = Object.keys(english).filter((key) => words.en.theirs.test(english[key]));

  // Linux has no such place: a text that names it needs the words a Linux
  // desktop uses, in every language.
  it.each(Object.keys(words))("give every text that names it a Linux wording, in %s", (language) => {
    const texts = flatten(all[language].translation as object);
    const { theirs, linux } = words[language];
    expect(speaking).not.toEqual([]);
    expect(Object.keys(texts).filter((key) => theirs.test(texts[key]))).toEqual(speaking);
    for (const key of speaking) {
      expect(texts[twin(key)], twin(key)).toMatch(linux);
      expect(texts[twin(key)], twin(key)).not.toMatch(theirs);
    }
  });
});

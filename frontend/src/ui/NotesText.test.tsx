import { describe, expect, it } from "vitest";
import { notesBlocks } from "./NotesText";

describe("the notes markup", () => {
  it.each([
    ["lines of a paragraph join with one space", "First line\n  second line  ", [{ kind: "paragraph", text: "First line second line" }]],
    [
      "an indented line continues a list item",
      "- one\n  more of one\n* two",
      [{ kind: "list", items: ["one more of one", "two"] }],
    ],
    [
      "a heading stands alone between paragraphs",
      "Intro\n## What changed\r\nBody",
      [
        { kind: "paragraph", text: "Intro" },
        { kind: "heading", text: "What changed" },
        { kind: "paragraph", text: "Body" },
      ],
    ],
    [
      "an empty line ends a list, and an unindented line after a list starts a paragraph",
      "- a\n\n- b\nAfter",
      [
        { kind: "list", items: ["a"] },
        { kind: "list", items: ["b"] },
        { kind: "paragraph", text: "After" },
      ],
    ],
    ["a hash without a space is text", "#tag\r\r", [{ kind: "paragraph", text: "#tag" }]],
  ])("%s", (_, text, blocks) => {
    expect(notesBlocks(text)).toEqual(blocks);
  });
});

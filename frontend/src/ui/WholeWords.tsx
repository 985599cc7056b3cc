import { Fragment, useLayoutEffect, useRef } from "react";
import ui from "./controls.module.css";

// Text that wraps at its spaces alone: a word never splits, not even at a
// hyphen ("Sign-" / "in", "LGPL-3.0-" / "only").
export function WholeWords({ text }: { text: string }) {
  return text.split(" ").map((word, i) => (
    <Fragment key={i}>
      {i > 0 && " "}
      <span className={ui.word}>{word}</span>
    </Fragment>
  ));
}

// The widest word of an element's text, at whatever size it is drawn; 0
// where nothing is laid out (a document without layout has no measuring).
function widestWord(element: HTMLElement): number {
  let widest = 0;
  if (typeof Range.prototype.getBoundingClientRect !== "function") return widest;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const data = node.textContent ?? "";
    for (const match of data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      widest = Math.max(widest, range.getBoundingClientRect().width);
    }
  }
  return widest;
}

// A word's width grows with the font size, so a heading's widest word
// against its size holds at every size. The ref's element gets that as
// --word-fit (the font size a pixel of the word's width takes): its style
// caps its size at its column's widest times it, so that a word too wide
// for the column at the given size shrinks to fit, at every window width,
// with no work as the window is resized. A little is kept back, so that
// rounding never leaves a word a hair too wide.
export function useWordFit<T extends HTMLElement>(text: string) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    let gone = false;
    const measure = () => {
      if (gone) return;
      const size = parseFloat(getComputedStyle(element).fontSize);
      const widest = widestWord(element);
      if (size > 0 && widest > 0) element.style.setProperty("--word-fit", String((0.995 * size) / widest));
      else element.style.removeProperty("--word-fit");
    };
    measure();
    // The page's own faces may arrive after the first layout, at other widths.
    const fonts = typeof document.fonts === "undefined" ? null : document.fonts;
    fonts?.addEventListener("loadingdone", measure);
    void fonts?.ready.then(measure);
    return () => {
      gone = true;
      fonts?.removeEventListener("loadingdone", measure);
    };
  }, [text]);
  return ref;
}

import type { ReactNode } from "react";

const markers = ["**", "__", "`", "*", "_"] as const;
const wordChar = /[\p{L}\p{N}_]/u;

// The text panel's light markup: strong, emphasis and code spans; bracketed
// links show their label only, so a portal's text never becomes a link.
export function inline(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let plain = "";
  const flush = () => {
    if (plain !== "") out.push(plain);
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    if (text[i] === "[") {
      const link = /^\[([^\]\n]*)\]\(([^)\s]*)\)/.exec(text.slice(i));
      if (link) {
        flush();
        out.push(...inline(link[1]));
        i += link[0].length;
        continue;
      }
    }
    let taken = false;
    for (const marker of markers) {
      if (!text.startsWith(marker, i)) continue;
      if (marker === "_" && i > 0 && wordChar.test(text[i - 1])) continue;
      if (marker === "__" && i > 0 && wordChar.test(text[i - 1])) continue;
      const end = text.indexOf(marker, i + marker.length);
      if (end < 0) continue;
      const span = text.slice(i + marker.length, end);
      if (span === "" || span.includes("\n") || /^\s|\s$/.test(span)) continue;
      flush();
      const key = out.length;
      if (marker === "`") out.push(<code key={key}>{span}</code>);
      else if (marker.length === 2) out.push(<strong key={key}>{inline(span)}</strong>);
      else out.push(<em key={key}>{inline(span)}</em>);
      i = end + marker.length;
      taken = true;
      break;
    }
    if (taken) continue;
    plain += text[i];
    i++;
  }
  flush();
  return out;
}

export function InlineText({ text }: { text: string }) {
  return <>{inline(text)}</>;
}

import type { MouseEvent, ReactNode } from "react";
import s from "./notes.module.css";

// Release notes in their small markup: paragraphs, "-" or "*" list items,
// "#" headings, **bold**, `code` and [text](https://…) links. Everything is
// shown as text; a link is only a link when it leads to https, and a click
// hands its address to the program's opener instead of following it.

export type NotesBlock =
  | { kind: "paragraph"; text: string }
  | { kind: "heading"; text: string }
  | { kind: "list"; items: string[] };

const itemLine = /^\s*[-*]\s+(.*)$/;
const headingLine = /^\s*#{1,6}\s+(.*)$/;

export function notesBlocks(text: string): NotesBlock[] {
  const blocks: NotesBlock[] = [];
  let paragraph: string[] | null = null;
  let list: string[] | null = null;
  let afterItem = false;
  const end = () => {
    if (paragraph) blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
    if (list) blocks.push({ kind: "list", items: list });
    paragraph = null;
    list = null;
    afterItem = false;
  };
  for (const line of text.split(/\r\n|\r|\n/)) {
    if (line.trim() === "") {
      end();
      continue;
    }
    const item = itemLine.exec(line);
    if (item) {
      if (paragraph) end();
      list ??= [];
      list.push(item[1].trim());
      afterItem = true;
      continue;
    }
    const heading = headingLine.exec(line);
    if (heading) {
      end();
      blocks.push({ kind: "heading", text: heading[1].trim() });
      continue;
    }
    if (afterItem && list && /^\s/.test(line)) {
      const items: string[] = list;
      items[items.length - 1] = `${items[items.length - 1]} ${line.trim()}`;
      continue;
    }
    if (list) end();
    paragraph ??= [];
    paragraph.push(line.trim());
  }
  end();
  return blocks;
}

const inline = /\*\*([^*]+)\*\*|`([^`]+)`|\[([^\]]+)\]\(([^)\s]+)\)/g;

function Inline({ text, onLink }: { text: string; onLink: (url: string) => void }) {
  const parts: ReactNode[] = [];
  let at = 0;
  for (const m of text.matchAll(inline)) {
    const start = m.index ?? 0;
    if (start > at) parts.push(text.slice(at, start));
    const key = parts.length;
    if (m[1] !== undefined) parts.push(<strong key={key}>{m[1]}</strong>);
    else if (m[2] !== undefined)
      parts.push(
        <code key={key} className={s.code}>
          {m[2]}
        </code>,
      );
    else if (m[4].startsWith("https://")) {
      const url = m[4];
      const follow = (event: MouseEvent) => {
        event.preventDefault();
        onLink(url);
      };
      parts.push(
        <a key={key} className={s.link} href={url} onClick={follow}>
          {m[3]}
        </a>,
      );
    } else parts.push(m[3]);
    at = start + m[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}

interface NotesTextProps {
  text: string;
  clamp?: number;
  onLink: (url: string) => void;
}

export function NotesText({ text, clamp, onLink }: NotesTextProps) {
  return (
    <div
      className={clamp ? `${s.notes} ${s.clamped}` : s.notes}
      style={clamp ? { WebkitLineClamp: clamp } : undefined}
    >
      {notesBlocks(text).map((block, i) =>
        block.kind === "list" ? (
          <ul key={i}>
            {block.items.map((item, j) => (
              <li key={j}>
                <Inline text={item} onLink={onLink} />
              </li>
            ))}
          </ul>
        ) : (
          <p key={i} className={block.kind === "heading" ? s.heading : undefined}>
            <Inline text={block.text} onLink={onLink} />
          </p>
        ),
      )}
    </div>
  );
}

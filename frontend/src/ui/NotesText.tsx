// Release notes as plain paragraphs. The notes' own markup is read by the
// settings' notes page; until then the text is shown as text, never as markup.
export function NotesText({ text }: { text: string }) {
  return (
    <div className="notes">
      {text.split(/\n\s*\n/).map((paragraph, i) => (
        <p key={i}>{paragraph}</p>
      ))}
    </div>
  );
}

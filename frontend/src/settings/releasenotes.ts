import { useEffect } from "react";
import { isVersion, type NotesReading } from "../app/notes";
import { useStores, useUpdates } from "../app/stores";

export interface NotesRange {
  from?: string;
  to: string;
}

export type NotesState = NotesReading | { state: "reading" };

export interface ReleaseNotes {
  range: NotesRange;
  read: NotesState;
  retry: () => void;
}

export function isPreRelease(version: string): boolean {
  return version.includes("-");
}

// The range of notes the settings pages show: up to the offered version
// when there is one, else the notes of the running version.
export function notesRange(app: string | undefined, offered: string): NotesRange | null {
  if (app === undefined) return null;
  return offered !== "" ? { from: app, to: offered } : { to: app };
}

// The release notes of the range the settings pages show, read once per
// range (and per retry) while a page asks for them, and kept across visits
// until the range changes.
export function useReleaseNotes(): ReleaseNotes | null {
  const { updates } = useStores();
  const app = useUpdates((u) => u.versions?.app);
  const version = useUpdates((u) => u.update.version);
  const retries = useUpdates((u) => u.notesRetries);
  const result = useUpdates((u) => u.notes);
  const range = notesRange(app, version);
  const key = range && isVersion(range.to) ? `${range.from ?? ""}>${range.to}` : null;
  const from = range?.from ?? "";
  const to = range?.to ?? "";
  useEffect(() => {
    if (key) updates.actions.readNotes(key, from, to);
  }, [updates, key, from, to, retries]);
  const retry = updates.actions.retryNotes;
  if (!range) return null;
  if (!key) return { range, read: { state: "none" }, retry };
  const read: NotesState =
    result && result.key === key && result.retries === retries ? result.read : { state: "reading" };
  return { range, read, retry };
}

// "2026-03-05" as the day, the month's full name and the year, in the
// interface language (British English for "en"); any other text unchanged.
export function formatReleaseDate(text: string, language: string): string {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return text;
  const day = new Date(`${text}T00:00:00Z`);
  if (Number.isNaN(day.getTime())) return text;
  try {
    return new Intl.DateTimeFormat(language === "en" ? "en-GB" : language, {
      day: "numeric",
      month: "long",
      year: "numeric",
      timeZone: "UTC",
    }).format(day);
  } catch {
    return text;
  }
}

import { useCallback, useEffect, useRef, useState } from "react";
import type { Api } from "../api";
import { isVersion, readReleaseNotes, type NotesReading } from "../app/notes";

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

// The release notes of a range, read once per range (and per retry) while
// `active`, and kept across visits until the range changes.
export function useReleaseNotes(api: Api, range: NotesRange | null, active: boolean): ReleaseNotes | null {
  const key = range && isVersion(range.to) ? `${range.from ?? ""}>${range.to}` : null;
  const [retries, setRetries] = useState(0);
  const [result, setResult] = useState<{ key: string; retries: number; read: NotesReading } | null>(null);
  const started = useRef<{ key: string; retries: number } | null>(null);
  useEffect(() => {
    if (!active || !key || !range) return;
    const last = started.current;
    if (last && last.key === key && last.retries === retries) return;
    const mine = { key, retries };
    started.current = mine;
    void readReleaseNotes(api, range.from ?? "", range.to).then((read) => {
      // A newer range or a retry started since: this answer is stale.
      if (started.current === mine) setResult({ key, retries, read });
    });
    // The range object changes with each render; its key says when it moved.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, active, key, retries]);
  const retry = useCallback(() => setRetries((n) => n + 1), []);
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

// The small pure functions that the list, the cards, the space page, the
// panels and the sign-in share.
import type { Activity, Profile, SpaceRef, Status } from "../types";
import type { Figure, Headline, ProfileSpaces, Remembered, SpaceAnswer } from "./records";

export type GroupState = "connected" | "connecting" | "signedOut" | "notConnected";
export type CardSize = "large" | "medium" | "row";

export interface SpaceGroup {
  profile: Profile;
  name: string;
  state: GroupState;
  spaces: Remembered[];
}

export type CardBody =
  | { kind: "headline"; headline: Headline | null; freshness: string }
  | { kind: "note"; note: string }
  | { kind: "connecting" }
  | { kind: "lastOpen"; at: string }
  | { kind: "notOpenedYet" };

export function refKey(ref: SpaceRef): string {
  return `${ref.profileId} ${ref.host}/${ref.slug}`;
}

export function refOf(profileId: string, space: Remembered): SpaceRef {
  return { profileId, host: space.host, slug: space.slug };
}

export function groupState(profile: Profile, status: Status | null, activity: Activity): GroupState {
  if (!profile.active || !status) return "notConnected";
  switch (status.state) {
    case "connected":
      return "connected";
    case "serviceUnavailable":
      return "notConnected";
  }
  if (status.state === "connecting" || activity !== "") return "connecting";
  switch (status.state) {
    case "signInNeeded":
    case "signInFailed":
    case "sessionExpired":
      return "signedOut";
  }
  return "notConnected";
}

export function groupsOf(
  profiles: readonly Profile[],
  known: readonly ProfileSpaces[],
  status: Status | null,
  activity: Activity,
): SpaceGroup[] {
  const groups: SpaceGroup[] = [];
  for (const profile of profiles) {
    const spaces = known.find((k) => k.profileId === profile.id)?.spaces ?? [];
    if (spaces.length === 0) continue;
    const organisations = new Set(spaces.map((s) => s.organisation ?? "").filter((o) => o !== ""));
    const name = organisations.size === 1 ? [...organisations][0] : profile.name;
    groups.push({ profile, name, state: groupState(profile, status, activity), spaces });
  }
  return groups;
}

export function spaceName(remembered: Remembered): string {
  return remembered.name || remembered.slug;
}

const noteOf: Record<string, string> = {
  signIn: "signIn",
  terms: "terms",
  update: "update",
  unreachable: "unreachable",
  accessEnded: "accessEnded",
};

export function cardBody(state: GroupState, remembered: Remembered, answer: SpaceAnswer | undefined): CardBody {
  if (state === "connected") {
    if (!answer || answer.outcome === "notConnected") return { kind: "note", note: "opening" };
    if (answer.outcome === "ok" && answer.space) {
      return { kind: "headline", headline: answer.space.headline ?? null, freshness: answer.space.freshness ?? "" };
    }
    if (answer.outcome === "notFound") {
      const neverKnown = !remembered.name && !remembered.lastOpenedAt;
      return { kind: "note", note: neverKnown ? "noSpace" : "notShared" };
    }
    return { kind: "note", note: noteOf[answer.outcome] ?? "unreachable" };
  }
  if (state === "connecting") return { kind: "connecting" };
  if (remembered.lastOpenedAt) return { kind: "lastOpen", at: remembered.lastOpenedAt };
  return { kind: "notOpenedYet" };
}

function isSize(word: string | undefined): word is CardSize {
  return word === "large" || word === "medium" || word === "row";
}

export function cardSize(state: GroupState, remembered: Remembered, answer: SpaceAnswer | undefined): CardSize {
  if (state !== "connected") return "row";
  const given = answer?.space?.card;
  if (isSize(given)) return given;
  if (isSize(remembered.card)) return remembered.card;
  return "large";
}

export function cardFigures(headline: Headline | null | undefined): Figure[] {
  const figures = headline?.figures ?? [];
  return figures.length >= 2 ? figures.slice(0, 4) : [];
}

// The look worth telling: none while a reading is live.
export function shownLook(look: string | null | undefined): string | null {
  return !look || look === "live" ? null : look;
}

export function splitReading(text: string): [string, string | null] {
  const at = text.indexOf(" · ");
  if (at < 0) return [text, null];
  const rest = text.slice(at + 3);
  return [text.slice(0, at), rest === "" ? null : rest];
}

// Any English code formats as British English.
export function formatLanguage(language: string | undefined): string {
  if (!language || language === "en" || language.startsWith("en-")) return "en-GB";
  return language;
}

function format(time: Date | number | string, language: string, zone: string | undefined, options: Intl.DateTimeFormatOptions) {
  const date = time instanceof Date ? time : new Date(time);
  return new Intl.DateTimeFormat(formatLanguage(language), { ...options, timeZone: zone || undefined }).format(date);
}

export function dayText(time: Date | number | string, language: string, timeZone?: string): string {
  return format(time, language, timeZone, { weekday: "short", day: "numeric", month: "short" }).replace(",", "");
}

export function timeText(time: Date | number | string, language: string, timeZone?: string): string {
  return format(time, language, timeZone, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  });
}

export function clockText(time: Date | number | string, language: string, timeZone?: string): string {
  return format(time, language, timeZone, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}

import type { Api } from "../api";
import { couldNot } from "../bridge";
import type { Release } from "../types";

export type NotesReading = { state: "read"; releases: Release[] } | { state: "none" } | { state: "failed" };

const versionPattern = /^v?(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?$/;

export function isVersion(text: string): boolean {
  return versionPattern.test(text);
}

// The release notes between two versions; a "from" that is not a version is
// left out so the service answers from the start.
export async function readReleaseNotes(api: Api, from: string, to: string): Promise<NotesReading> {
  try {
    const view = await api.ReleaseNotes.Between(isVersion(from) ? from : "", to);
    if (view.state === "read") return { state: "read", releases: view.releases ?? [] };
    if (view.state === "none") return { state: "none" };
    return { state: "failed" };
  } catch (error) {
    couldNot("read the release notes", error);
    return { state: "failed" };
  }
}

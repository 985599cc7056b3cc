import type { Profile, State, Status } from "../types";

export interface FirstRunFacts {
  status: Status | null;
  active: Profile | undefined;
  profiles: Profile[] | null;
  serverLocked: boolean;
  demoProfileId: string;
  demoHasRole: boolean;
  offersCancel: boolean;
}

export function firstRunApplies(f: FirstRunFacts): boolean {
  if (!f.status || f.status.state === "serviceUnavailable") return false;
  if (!f.active || f.serverLocked || f.offersCancel) return false;
  if ((f.profiles ?? []).some((p) => !p.demo && p.server !== "")) return false;
  if (f.active.demo) return f.demoProfileId !== "" && !f.demoHasRole;
  return f.active.server === "";
}

// The glass offers "cancel" while an attempt is under way.
export function offersCancel(state: State | undefined, activity: string): boolean {
  return state === "connecting" || activity !== "";
}

import { boltsLeft, type ConnectionInputs } from "../screens/connection/describe";
import type { Status } from "../types";
import { disconnected } from "./fakebridge";

export const inputsNow = Date.parse("2026-01-01T10:00:00Z");

// What the frame hands describeConnection for an idle, disconnected profile,
// with the given inputs changed.
export function connectionInputs(more: Partial<ConnectionInputs> = {}): ConnectionInputs {
  return {
    status: disconnected as Status,
    activity: "",
    problem: "",
    now: inputsNow,
    session: null,
    boltsLeft,
    demo: null,
    extending: { busy: false, failed: false },
    ...more,
  };
}

// The space page's pure choices: which dashboard, which body, which panel is
// the hero, and the session line's words.
import type { GroupState } from "./model";
import type { Dashboard, DashboardAnswer, Panel, Space, SpaceAnswer } from "./records";

type T = (key: string, options?: Record<string, unknown>) => string;

export const openingGraceMs = 20_000;

export type PageBody =
  | { kind: "offline" }
  | { kind: "opening" }
  | { kind: "empty" }
  | { kind: "panels" }
  | { kind: "signIn" }
  | { kind: "accessEnded"; ended: { endedAt: string; message: string } | null }
  | { kind: "terms"; termsPath: string }
  | { kind: "notShared"; subject: "space" | "dashboard" | "address" }
  | { kind: "update" }
  | { kind: "demoRefused" }
  | { kind: "unreachable" };

export function pickDashboard(space: Space | null | undefined, chosen: string | null | undefined): string | null {
  const list = space?.dashboards ?? [];
  if (list.length === 0) return null;
  if (chosen && list.some((d) => d.id === chosen)) return chosen;
  return (list.find((d) => d.default) ?? list[0]).id;
}

export interface PageBodyInput {
  state: GroupState;
  spaceAnswer: SpaceAnswer | null;
  hasSpace: boolean;
  dashboards: number;
  dashboardAnswer: DashboardAnswer | null;
  hasDashboard: boolean;
  connectedForMs: number;
  openedBefore: boolean;
}

function outcomeBody(
  answer: SpaceAnswer | DashboardAnswer,
  subject: "space" | "dashboard",
  shown: boolean,
  input: PageBodyInput,
): PageBody | null {
  switch (answer.outcome) {
    case "ok":
      return null;
    case "signIn":
      return { kind: "signIn" };
    case "accessEnded":
      return { kind: "accessEnded", ended: answer.ended ?? null };
    case "terms":
      return { kind: "terms", termsPath: answer.termsPath ?? "" };
    case "notFound":
      return { kind: "notShared", subject: subject === "space" && !input.openedBefore ? "address" : subject };
    case "update":
      return { kind: "update" };
    case "demoRefused":
      return { kind: "demoRefused" };
    case "notConnected":
      return shown ? null : { kind: "opening" };
  }
  if (shown) return null;
  return input.connectedForMs < openingGraceMs ? { kind: "opening" } : { kind: "unreachable" };
}

export function pageBody(input: PageBodyInput): PageBody {
  if (input.state !== "connected") return { kind: "offline" };
  if (!input.spaceAnswer) return { kind: "opening" };
  const ofSpace = outcomeBody(input.spaceAnswer, "space", input.hasSpace, input);
  if (ofSpace) return ofSpace;
  if (input.dashboards === 0) return { kind: "empty" };
  if (input.dashboardAnswer) {
    return outcomeBody(input.dashboardAnswer, "dashboard", input.hasDashboard, input) ?? { kind: "panels" };
  }
  return input.hasDashboard ? { kind: "panels" } : { kind: "opening" };
}

// The default dashboard's first projection stands beside the space's headline.
export function heroPanel(space: Space | null | undefined, dashboard: Dashboard | null | undefined): Panel | null {
  if (!space?.headline || !dashboard) return null;
  const list = space.dashboards ?? [];
  const home = list.find((d) => d.default) ?? list[0];
  if (!home || home.id !== dashboard.id) return null;
  return (dashboard.panels ?? []).find((p) => p.kind === "projection") ?? null;
}

export function lengthForm(seconds: number | null | undefined, t: T): string | null {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return null;
  const m = Math.max(1, Math.round(seconds / 60));
  if (m % 1440 === 0) return t("spaces.length.days", { days: m / 1440 });
  if (m < 60) return t("spaces.length.minutes", { minutes: m });
  const hours = Math.floor(m / 60);
  const minutes = m % 60;
  return minutes === 0 ? t("spaces.length.hours", { hours }) : t("spaces.length.hoursMinutes", { hours, minutes });
}

// A session warns over its last quarter, never less than a minute nor more
// than an hour; without a known length, over its last hour.
export function sessionWarning(lengthSeconds: number | null | undefined): number {
  if (typeof lengthSeconds !== "number" || !Number.isFinite(lengthSeconds) || lengthSeconds <= 0) return 3600;
  return Math.min(3600, Math.max(60, lengthSeconds / 4));
}

// The `Spaces` service's records as the page receives them.
import type { SpaceRef } from "../types";

export type { SpaceRef };

export type Look = "live" | "stale" | "lost" | "missing" | "unavailable" | "paused" | "";

export interface Remembered {
  host: string;
  slug: string;
  name?: string;
  organisation?: string;
  lastOpenedAt?: string;
  card?: string;
  demoRole?: string;
}

export interface ProfileSpaces {
  profileId: string;
  spaces: Remembered[];
}

export interface Figure {
  label?: string;
  text?: string;
  short?: string;
  unit?: string;
  state?: string;
  tone?: string;
}

export interface Cover {
  display?: string;
  at?: number | null;
  limits?: number[] | null;
  bars?: { label?: string; at?: number | null }[] | null;
  points?: (number | null)[] | null;
  until?: number | null;
  dashed?: (number | null)[] | null;
}

export interface Headline {
  label?: string;
  text?: string;
  detail?: string;
  state?: string;
  glass?: { level?: number; lit?: number } | null;
  cover?: Cover | null;
  figures?: Figure[] | null;
}

export interface Space {
  slug: string;
  name: string;
  organisation?: string;
  refreshSeconds?: number;
  freshness?: string;
  headline?: Headline | null;
  card?: string;
  webPath?: string;
  widget?: { allowed: boolean; lockedDevice: boolean };
  signIn?: { lengthSeconds?: number; endsAt?: string } | null;
  accessEnds?: AccessEnds | null;
  dashboards?: DashboardEntry[] | null;
  units?: string;
  [key: string]: unknown;
}

export interface AccessEnds {
  text?: string;
  left?: string;
  tone?: string;
}

export interface DashboardEntry {
  id: string;
  title?: string;
  default?: boolean;
  webPath?: string;
}

export interface SpaceAnswer {
  outcome: string;
  space: Space | null;
  termsPath?: string;
  ended?: { endedAt: string; message: string } | null;
}

export interface DashboardAnswer {
  outcome: string;
  dashboard: Dashboard | null;
  termsPath?: string;
  ended?: { endedAt: string; message: string } | null;
}

export interface TrendAnswer {
  outcome: string;
  trend?: Trend | null;
}

export interface Moved {
  profileId: string;
  from: { host: string; slug: string };
  to: { host: string; slug: string };
}

export interface SignInAnswer {
  outcome: string;
  message?: string;
  nextCodeAt?: string | null;
  retryAfterSeconds?: number;
  newCode?: boolean;
  endedAt?: string;
}

export interface AddAnswer {
  outcome: string;
  space?: SpaceRef | null;
  host?: string;
  profiles?: string[] | null;
}

export interface DemoSpaceAnswer {
  outcome: string;
  space?: SpaceRef | null;
}

// Panels and trends of an open space's dashboard.
export interface Reading {
  text?: string;
  state?: string;
  ageSeconds?: number | null;
  siteText?: string;
}

export interface Chip {
  text?: string;
  tone?: string;
  state?: string;
}

export interface Cell {
  text?: string;
  state?: string;
  ageSeconds?: number | null;
  tone?: string;
  fill?: number | null;
  siteText?: string;
}

export interface Item {
  label?: string;
  unit?: string;
  show?: string;
  cell?: Cell | null;
}

export interface Group {
  kind: string;
  title?: string;
  weight?: number;
  columns?: { title?: string; show?: string; unit?: string }[] | null;
  rows?:
    | {
        label?: string;
        mode?: Chip | null;
        inUse?: boolean;
        glass?: { level?: number; lit?: number } | null;
        quiet?: boolean;
        cells?: (Cell | null)[] | null;
      }[]
    | null;
  items?: Item[] | null;
}

export interface Panel {
  id: string;
  kind: string;
  state?: string;
  width?: number;
  title?: string;
  unit?: string;
  reading?: Reading | null;
  glass?: { level?: number; lit?: number } | null;
  mode?: Chip | null;
  chip?: Chip | null;
  caption?: string;
  body?: string;
  legend?: { title?: string; chips?: Chip[] | null; note?: string } | null;
  answer?: string;
  untilText?: string;
  detail?: string;
  note?: string;
  stats?: { title?: string; unit?: string; reading?: Reading | null }[] | null;
  runway?: { value: number; emptyMs: number } | null;
  hasTrend?: boolean;
  trace?: { range?: string; form?: string; bars?: number; min?: number | null; max?: number | null } | null;
  gauge?: { fill?: number | null; low?: number | null; high?: number | null; outside?: boolean } | null;
  groups?: Group[] | null;
  items?: Item[] | null;
}

export interface Dashboard {
  id?: string;
  refreshSeconds?: number;
  site?: string;
  units?: string;
  title?: string;
  timezone?: string;
  hasDrawing?: boolean;
  panels?: Panel[] | null;
  webPath?: string;
}

export interface TrendPoint {
  t: number;
  v: number | null;
}

export interface Day {
  date?: string;
  fromMs?: number;
  toMs?: number;
  value: number | null;
  text?: string;
  whole?: boolean;
  dateText?: string;
}

export interface DayFigure {
  value?: number | null;
  text?: string;
  date?: string;
  dateText?: string;
}

export interface Trend {
  range?: string;
  unit?: string;
  fromMs: number;
  toMs: number;
  series?: { points?: TrendPoint[] | null }[] | null;
  form?: string;
  bars?: number;
  days?: Day[] | null;
  average?: DayFigure | null;
  highest?: DayFigure | null;
}

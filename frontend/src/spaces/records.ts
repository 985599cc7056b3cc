// The `Spaces` service's records as the page receives them: schemas that
// every answer is checked against at the facade, and the types read from them.
import * as z from "zod/mini";
import { SpaceRef } from "../types";

export { SpaceRef };

const text = z.string();
const flag = z.boolean();
const count = z.number();
// Set or left out, as the documents the service passes on from the portal do.
const maybe = <T extends z.core.SomeType>(schema: T) => z.optional(z.nullable(schema));

export type Look = "live" | "stale" | "lost" | "missing" | "unavailable" | "paused" | "";

export const Remembered = z.object({
  host: text,
  slug: text,
  name: z.optional(text),
  organisation: z.optional(text),
  lastOpenedAt: maybe(text),
  card: z.optional(text),
  demoRole: z.optional(text),
});
export type Remembered = z.infer<typeof Remembered>;

export const ProfileSpaces = z.object({ profileId: text, spaces: z.array(Remembered) });
export type ProfileSpaces = z.infer<typeof ProfileSpaces>;

const Glass = z.object({ level: z.optional(count), lit: z.optional(count) });

export const Figure = z.object({
  label: z.optional(text),
  text: z.optional(text),
  short: z.optional(text),
  unit: z.optional(text),
  state: z.optional(text),
  tone: z.optional(text),
});
export type Figure = z.infer<typeof Figure>;

export const Cover = z.object({
  display: z.optional(text),
  at: maybe(count),
  limits: maybe(z.array(count)),
  bars: maybe(z.array(z.object({ label: z.optional(text), at: maybe(count) }))),
  points: maybe(z.array(z.nullable(count))),
  until: maybe(count),
  dashed: maybe(z.array(z.nullable(count))),
});
export type Cover = z.infer<typeof Cover>;

export const Headline = z.object({
  label: z.optional(text),
  text: z.optional(text),
  detail: z.optional(text),
  state: z.optional(text),
  glass: maybe(Glass),
  cover: maybe(Cover),
  figures: maybe(z.array(Figure)),
});
export type Headline = z.infer<typeof Headline>;

export const AccessEnds = z.object({ text: z.optional(text), left: z.optional(text), tone: z.optional(text) });
export type AccessEnds = z.infer<typeof AccessEnds>;

export const DashboardEntry = z.object({
  id: text,
  title: z.optional(text),
  default: z.optional(flag),
  webPath: z.optional(text),
});
export type DashboardEntry = z.infer<typeof DashboardEntry>;

export const Space = z.looseObject({
  slug: text,
  name: text,
  organisation: z.optional(text),
  refreshSeconds: z.optional(count),
  freshness: z.optional(text),
  headline: maybe(Headline),
  card: z.optional(text),
  webPath: z.optional(text),
  widget: z.optional(z.object({ allowed: flag, lockedDevice: flag })),
  signIn: maybe(z.object({ lengthSeconds: z.optional(count), endsAt: z.optional(text) })),
  accessEnds: maybe(AccessEnds),
  dashboards: maybe(z.array(DashboardEntry)),
  units: z.optional(text),
});
export type Space = z.infer<typeof Space>;

const Ended = z.object({ endedAt: text, message: text });

// Panels and trends of an open space's dashboard.
export const Reading = z.object({
  text: z.optional(text),
  state: z.optional(text),
  ageSeconds: maybe(count),
  siteText: z.optional(text),
});
export type Reading = z.infer<typeof Reading>;

export const Chip = z.object({ text: z.optional(text), tone: z.optional(text), state: z.optional(text) });
export type Chip = z.infer<typeof Chip>;

export const Cell = z.object({
  text: z.optional(text),
  state: z.optional(text),
  ageSeconds: maybe(count),
  tone: z.optional(text),
  fill: maybe(count),
  siteText: z.optional(text),
});
export type Cell = z.infer<typeof Cell>;

export const Item = z.object({
  label: z.optional(text),
  unit: z.optional(text),
  show: z.optional(text),
  cell: maybe(Cell),
});
export type Item = z.infer<typeof Item>;

export const Group = z.object({
  kind: text,
  title: z.optional(text),
  weight: z.optional(count),
  columns: maybe(z.array(z.object({ title: z.optional(text), show: z.optional(text), unit: z.optional(text) }))),
  rows: maybe(
    z.array(
      z.object({
        label: z.optional(text),
        mode: maybe(Chip),
        inUse: z.optional(flag),
        glass: maybe(Glass),
        quiet: z.optional(flag),
        cells: maybe(z.array(z.nullable(Cell))),
      }),
    ),
  ),
  items: maybe(z.array(Item)),
});
export type Group = z.infer<typeof Group>;

export const Panel = z.object({
  id: text,
  kind: text,
  state: z.optional(text),
  width: z.optional(count),
  title: z.optional(text),
  unit: z.optional(text),
  reading: maybe(Reading),
  glass: maybe(Glass),
  mode: maybe(Chip),
  chip: maybe(Chip),
  caption: z.optional(text),
  body: z.optional(text),
  legend: maybe(z.object({ title: z.optional(text), chips: maybe(z.array(Chip)), note: z.optional(text) })),
  answer: z.optional(text),
  untilText: z.optional(text),
  detail: z.optional(text),
  note: z.optional(text),
  stats: maybe(z.array(z.object({ title: z.optional(text), unit: z.optional(text), reading: maybe(Reading) }))),
  runway: maybe(z.object({ value: count, emptyMs: count })),
  hasTrend: z.optional(flag),
  trace: maybe(
    z.object({
      range: z.optional(text),
      form: z.optional(text),
      // How a day's bar is made of the day's readings ("median", "sum").
      bars: z.optional(text),
      min: maybe(count),
      max: maybe(count),
    }),
  ),
  gauge: maybe(
    z.object({ fill: maybe(count), low: maybe(count), high: maybe(count), outside: z.optional(flag) }),
  ),
  groups: maybe(z.array(Group)),
  items: maybe(z.array(Item)),
});
export type Panel = z.infer<typeof Panel>;

export const Dashboard = z.object({
  id: z.optional(text),
  refreshSeconds: z.optional(count),
  site: z.optional(text),
  units: z.optional(text),
  title: z.optional(text),
  timezone: z.optional(text),
  hasDrawing: z.optional(flag),
  panels: maybe(z.array(Panel)),
  webPath: z.optional(text),
});
export type Dashboard = z.infer<typeof Dashboard>;

export const TrendPoint = z.object({ t: count, v: z.nullable(count) });
export type TrendPoint = z.infer<typeof TrendPoint>;

export const Day = z.object({
  date: z.optional(text),
  fromMs: z.optional(count),
  toMs: z.optional(count),
  value: z.nullable(count),
  text: z.optional(text),
  whole: z.optional(flag),
  dateText: z.optional(text),
});
export type Day = z.infer<typeof Day>;

export const DayFigure = z.object({
  value: maybe(count),
  text: z.optional(text),
  date: z.optional(text),
  dateText: z.optional(text),
});
export type DayFigure = z.infer<typeof DayFigure>;

export const Trend = z.object({
  range: z.optional(text),
  unit: z.optional(text),
  fromMs: count,
  toMs: count,
  series: maybe(z.array(z.object({ points: maybe(z.array(TrendPoint)) }))),
  form: z.optional(text),
  bars: z.optional(text),
  days: maybe(z.array(Day)),
  average: maybe(DayFigure),
  highest: maybe(DayFigure),
});
export type Trend = z.infer<typeof Trend>;

export const SpaceAnswer = z.object({
  outcome: text,
  space: z.nullable(Space),
  termsPath: z.optional(text),
  ended: maybe(Ended),
});
export type SpaceAnswer = z.infer<typeof SpaceAnswer>;

export const DashboardAnswer = z.object({
  outcome: text,
  dashboard: z.nullable(Dashboard),
  termsPath: z.optional(text),
  ended: maybe(Ended),
});
export type DashboardAnswer = z.infer<typeof DashboardAnswer>;

export const TrendAnswer = z.object({ outcome: text, trend: maybe(Trend) });
export type TrendAnswer = z.infer<typeof TrendAnswer>;

const Address = z.object({ host: text, slug: text });

export const Moved = z.object({ profileId: text, from: Address, to: Address });
export type Moved = z.infer<typeof Moved>;

export const SignInAnswer = z.object({
  outcome: text,
  message: z.optional(text),
  nextCodeAt: maybe(text),
  retryAfterSeconds: z.optional(count),
  newCode: z.optional(flag),
  endedAt: z.optional(text),
});
export type SignInAnswer = z.infer<typeof SignInAnswer>;

export const AddAnswer = z.object({
  outcome: text,
  space: maybe(SpaceRef),
  host: z.optional(text),
  profiles: maybe(z.array(text)),
});
export type AddAnswer = z.infer<typeof AddAnswer>;

export const DemoSpaceAnswer = z.object({ outcome: text, space: maybe(SpaceRef) });
export type DemoSpaceAnswer = z.infer<typeof DemoSpaceAnswer>;

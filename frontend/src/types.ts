// The records the bound services hand to the page, as schemas that every
// answer and event payload is checked against at the facade (api.ts); the
// page's types are read from them.
import * as z from "zod/mini";

const text = z.string();
const flag = z.boolean();
const count = z.number();

export const State = z.enum([
  "connected",
  "connecting",
  "disconnected",
  "signInNeeded",
  "signInFailed",
  "sessionExpired",
  "unknown",
  "serviceUnavailable",
]);
export type State = z.infer<typeof State>;

export const Status = z.object({
  state: State,
  serviceVersion: text,
  server: text,
  serverReachable: flag,
  address: text,
  sessionExpiresAt: z.optional(text),
});
export type Status = z.infer<typeof Status>;

export const Activity = z.enum(["", "starting", "signingIn", "signingInMicrosoft"]);
export type Activity = z.infer<typeof Activity>;

// "" on success; the service's other words are shown through the catalogue.
export const Problem = text;
export type Problem = z.infer<typeof Problem>;

export const Profile = z.object({
  id: text,
  name: text,
  active: flag,
  server: text,
  email: text,
  demo: flag,
  first: flag,
});
export type Profile = z.infer<typeof Profile>;

export const ProfileList = z.object({
  profiles: z.nullable(z.array(Profile)),
  problem: Problem,
});
export type ProfileList = z.infer<typeof ProfileList>;

export const Locks = z.object({ profiles: flag, server: flag });
export type Locks = z.infer<typeof Locks>;

export const SignInOptions = z.object({ method: z.enum(["", "browser"]), microsoft: flag });
export type SignInOptions = z.infer<typeof SignInOptions>;

export const SignInLink = z.object({ copied: flag, problem: Problem });
export type SignInLink = z.infer<typeof SignInLink>;

// One role of the demo organisation's roles document.
export const Role = z.object({
  id: text,
  title: text,
  subtitle: z.optional(text),
  summary: z.optional(text),
  sees: z.optional(z.nullable(z.array(text))),
  notIncluded: z.optional(z.nullable(z.array(text))),
  symbol: z.optional(text),
});
export type Role = z.infer<typeof Role>;

// The demo's current role, as the demo's state names it.
export const DemoRole = z.pick(Role, { id: true, title: true, subtitle: true, symbol: true });
export type DemoRole = z.infer<typeof DemoRole>;

export const DemoRoles = z.object({
  tenant: text,
  roles: z.nullable(z.array(Role)),
  minutes: count,
  problem: Problem,
});
export type DemoRoles = z.infer<typeof DemoRoles>;

export const DemoState = z.object({
  profileId: text,
  active: flag,
  role: z.nullable(DemoRole),
  endsAt: z.nullable(text),
  minutes: count,
  ended: flag,
});
export type DemoState = z.infer<typeof DemoState>;

export const ExtendResult = z.object({
  outcome: z.enum(["extended", "cancelled", "failed", "busy"]),
  sessionExpiresAt: z.optional(text),
});
export type ExtendResult = z.infer<typeof ExtendResult>;

export const Update = z.object({ version: text, enforced: flag, installing: flag });
export type Update = z.infer<typeof Update>;

export const Channel = z.object({ supported: flag, releaseCandidates: flag });
export type Channel = z.infer<typeof Channel>;

export const AddProfile = z.object({ name: text, server: text, host: text });
export type AddProfile = z.infer<typeof AddProfile>;

export const SpaceRef = z.object({ profileId: text, host: text, slug: text });
export type SpaceRef = z.infer<typeof SpaceRef>;

export const Pending = z.object({
  link: z.nullable(AddProfile),
  space: z.nullable(z.object({ link: text, host: text, slug: text })),
  widget: z.nullable(z.object({ profileId: text, host: text, slug: text, connect: flag })),
  refusal: text,
});
export type Pending = z.infer<typeof Pending>;
export type WidgetSpace = NonNullable<Pending["widget"]>;

export const Versions = z.looseObject({ app: text, engine: z.optional(text) });
export type Versions = z.infer<typeof Versions>;

export const OpenAtLogin = z.object({ supported: flag, on: flag });
export type OpenAtLogin = z.infer<typeof OpenAtLogin>;

const unitsMap = z.record(text, text);

export const UnitsView = z.object({
  choice: z.object({ system: text, custom: z.optional(unitsMap) }),
  shown: z.optional(unitsMap),
  quantities: z.optional(
    z.array(z.object({ quantity: text, units: z.array(z.object({ id: text, key: text })) })),
  ),
  metric: z.optional(unitsMap),
  us: z.optional(unitsMap),
  example: z.optional(
    z.object({
      siteValue: text,
      siteMargin: text,
      siteUnit: text,
      value: text,
      margin: text,
      unit: text,
      converted: flag,
    }),
  ),
});
export type UnitsView = z.infer<typeof UnitsView>;

export const Language = z.object({ code: text, name: text });
export type Language = z.infer<typeof Language>;

export const Preferences = z.object({ language: z.optional(text), quitOnClose: z.optional(flag) });
export type Preferences = z.infer<typeof Preferences>;

export const Release = z.object({ version: text, date: text, notes: text });
export type Release = z.infer<typeof Release>;

export const NotesView = z.object({
  state: z.enum(["read", "failed", "none"]),
  releases: z.array(Release),
});
export type NotesView = z.infer<typeof NotesView>;

export const Updated = z.object({ from: text, to: text });
export type Updated = z.infer<typeof Updated>;

export const Notice = z.object({ name: text, version: text, licence: text, text });
export type Notice = z.infer<typeof Notice>;

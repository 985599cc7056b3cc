// The records the bound services hand to the page, as their JSON arrives.

export type State =
  | "connected"
  | "connecting"
  | "disconnected"
  | "signInNeeded"
  | "signInFailed"
  | "sessionExpired"
  | "unknown"
  | "serviceUnavailable";

export interface Status {
  state: State;
  serviceVersion: string;
  server: string;
  serverReachable: boolean;
  address: string;
  sessionExpiresAt?: string;
}

export type Activity = "" | "starting" | "signingIn" | "signingInMicrosoft";

// "" on success; the service's other words are shown through the catalogue.
export type Problem = string;

export interface Profile {
  id: string;
  name: string;
  active: boolean;
  server: string;
  email: string;
  demo: boolean;
  first: boolean;
}

export interface ProfileList {
  profiles: Profile[] | null;
  problem: Problem;
}

export interface Locks {
  profiles: boolean;
  server: boolean;
}

export interface SignInOptions {
  method: "" | "browser";
  microsoft: boolean;
}

export interface SignInLink {
  copied: boolean;
  problem: Problem;
}

export interface DemoRole {
  id: string;
  title: string;
  subtitle?: string;
  symbol?: string;
}

// One role of the demo organisation's roles document.
export interface Role {
  id: string;
  title: string;
  subtitle?: string;
  summary?: string;
  sees?: string[] | null;
  notIncluded?: string[] | null;
  symbol?: string;
}

export interface DemoRoles {
  tenant: string;
  roles: Role[] | null;
  minutes: number;
  problem: Problem;
}

export interface DemoState {
  profileId: string;
  active: boolean;
  role: DemoRole | null;
  endsAt: string | null;
  minutes: number;
  ended: boolean;
}

export interface ExtendResult {
  outcome: "extended" | "cancelled" | "failed" | "busy";
  sessionExpiresAt?: string;
}

export interface Update {
  version: string;
  enforced: boolean;
  installing: boolean;
}

export interface Channel {
  supported: boolean;
  releaseCandidates: boolean;
}

export interface AddProfile {
  name: string;
  server: string;
  host: string;
}

export interface OpenSpace {
  link: string;
  host: string;
  slug: string;
}

export interface WidgetSpace {
  profileId: string;
  host: string;
  slug: string;
  connect: boolean;
}

export interface Pending {
  link: AddProfile | null;
  space: OpenSpace | null;
  widget: WidgetSpace | null;
  refusal: string;
}

export interface SpaceRef {
  profileId: string;
  host: string;
  slug: string;
}

export interface AddSpaceAnswer {
  outcome: string;
  space?: { profileId: string; host: string; slug: string } | null;
  host?: string;
  profiles?: string[] | null;
}

export interface Versions {
  app: string;
  [name: string]: string;
}

export interface OpenAtLogin {
  supported: boolean;
  on: boolean;
}

export interface UnitsView {
  choice: { system: string; custom?: Record<string, string> };
  shown?: Record<string, string>;
  quantities?: { quantity: string; units: { id: string; key: string }[] }[];
  metric?: Record<string, string>;
  us?: Record<string, string>;
  example?: {
    siteValue: string;
    siteMargin: string;
    siteUnit: string;
    value: string;
    margin: string;
    unit: string;
    converted: boolean;
  };
  [key: string]: unknown;
}

export interface Language {
  code: string;
  name: string;
}

export interface Preferences {
  language?: string;
  quitOnClose?: boolean;
  [key: string]: unknown;
}

export interface Release {
  version: string;
  date: string;
  notes: string;
}

export interface NotesView {
  state: "read" | "failed" | "none";
  releases: Release[];
}

export interface Updated {
  from: string;
  to: string;
}

export interface Notice {
  name: string;
  version: string;
  licence: string;
  text: string;
}

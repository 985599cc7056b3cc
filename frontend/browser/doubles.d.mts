// The types of doubles.mjs, for the contract test written in TypeScript.
export interface Service {
  address: string;
  send(command: string): void;
  call(method: string, which?: (call: { request: Record<string, unknown> }) => boolean): Promise<unknown>;
  stop(): Promise<void>;
}

export interface Portal {
  port: number;
  stop(): Promise<void>;
}

export interface Host {
  url: string;
  origin: string;
  token: string;
  folder: string;
  opened(): Promise<string>;
  copied(): Promise<string>;
  errors: string[];
  stop(): Promise<void>;
}

export interface Doubles {
  folder: string;
  service: Service;
  portal: Portal | null;
  host: Host;
  stop(): Promise<void>;
}

export function missing(build: string | undefined): string | null;
export function doubles(
  build: string,
  options?: { portal?: boolean; proxy?: boolean; server?: string | null; script?: string[] },
): Promise<Doubles>;

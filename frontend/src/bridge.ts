import { createContext, useContext } from "react";

export type Unsubscribe = () => void;

// The screen the user went to: a section, and within settings its page.
export interface ShownScreen {
  section: string;
  page?: string;
}

// The program's side of the page: bound services called by name with JSON
// arguments, and named events pushed to the page.
export interface Bridge {
  call(service: string, method: string, args?: unknown[]): Promise<unknown>;
  on(event: string, handler: (payload: unknown) => void): Unsubscribe;
  // The window shell lets the page go while the window stays closed and
  // loads it anew when the window opens: `restored` is the screen the page
  // last reported before that (null at first), `showing` reports the screen
  // shown now. A page without the shell has neither.
  restored?: ShownScreen | null;
  showing?(screen: ShownScreen): void;
}

declare global {
  interface Window {
    tarnbrook?: Bridge;
  }
}

// The window shell puts its bridge on the window before the page's scripts
// run. Without it (the page opened elsewhere) every call fails, so the page
// still starts and shows its frame in English.
export function windowBridge(): Bridge {
  const shell = window.tarnbrook;
  if (shell) return shell;
  return {
    call: (service, method) => Promise.reject(new Error(`no bridge for ${service}.${method}`)),
    on: () => () => {},
  };
}

export const BridgeContext = createContext<Bridge | null>(null);

export function useBridge(): Bridge {
  const bridge = useContext(BridgeContext);
  if (!bridge) throw new Error("the page has no bridge");
  return bridge;
}

// Every failed call the frame catches leaves one line on the console, and the
// frame carries on with what it had.
export function couldNot(phrase: string, error: unknown): void {
  console.warn(`could not ${phrase}`, error);
}

import type { Bridge, ShownScreen } from "../bridge";

type Handler = (...args: unknown[]) => unknown;

export interface Held {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A bridge whose services are answered by the test: a fixed answer, a
// function, or a call held open until the test settles it.
export class FakeBridge implements Bridge {
  calls: { name: string; args: unknown[] }[] = [];
  restored: ShownScreen | null = null;
  shown: ShownScreen[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  answer(name: string, value: unknown): this {
    this.handlers.set(name, typeof value === "function" ? (value as Handler) : () => value);
    return this;
  }

  fail(name: string, message = "refused"): this {
    this.handlers.set(name, () => {
      throw new Error(message);
    });
    return this;
  }

  // Every later call of `name` stays open; the list fills in call order.
  // An answer the page should drop shows nothing to wait for: the test gives
  // it inside `await act(...)`, which returns only after a task has passed,
  // so every promise chain the answer started has run by then.
  hold(name: string): Held[] {
    const held: Held[] = [];
    this.handlers.set(
      name,
      () =>
        new Promise((resolve, reject) => {
          held.push({ resolve, reject });
        }),
    );
    return held;
  }

  count(name: string): number {
    return this.calls.filter((c) => c.name === name).length;
  }

  call(service: string, method: string, args: unknown[] = []): Promise<unknown> {
    const name = `${service}.${method}`;
    this.calls.push({ name, args });
    const handler = this.handlers.get(name);
    if (!handler) return Promise.reject(new Error(`${name} is not bound`));
    try {
      return Promise.resolve(handler(...args));
    } catch (error) {
      return Promise.reject(error instanceof Error ? error : new Error(String(error)));
    }
  }

  on(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  showing(screen: ShownScreen): void {
    this.shown.push(screen);
  }

  emit(event: string, payload?: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }
}

export const disconnected = {
  state: "disconnected",
  serviceVersion: "0.81.4",
  server: "https://tarnbrook.example",
  serverReachable: true,
  address: "",
};

export const workProfile = {
  id: "p1",
  name: "Work",
  active: true,
  server: "https://tarnbrook.example",
  email: "",
  demo: false,
  first: true,
};

// Answers for every call the frame makes at start, so a test only sets what
// it is about.
export function quietBridge(): FakeBridge {
  return new FakeBridge()
    .answer("Connection.Status", disconnected)
    .answer("Connection.Activity", "")
    .answer("Profiles.List", { profiles: [workProfile], problem: "" })
    .answer("Profiles.Locks", { profiles: false, server: false })
    .answer("Profiles.SignInOptions", { method: "", microsoft: false })
    .answer("Profiles.TakeLink", { link: null, space: null, widget: null, refusal: "" })
    .answer("Demo.State", {
      profileId: "",
      active: false,
      role: null,
      endsAt: null,
      minutes: 60,
      ended: false,
    })
    .answer("Updates.Current", { version: "", enforced: false, installing: false })
    .answer("Updates.Channel", { supported: false, releaseCandidates: false })
    .answer("Preferences.Languages", [{ code: "en", name: "English" }])
    .answer("Preferences.Get", {})
    .answer("Preferences.ComputerLanguage", "en")
    .answer("Preferences.Units", { choice: { system: "site" } })
    .answer("Preferences.Language", "en")
    .answer("About.Versions", { app: "0.81.4", engine: "1.0" })
    .answer("Computer.GetOpenAtLogin", { supported: true, on: false })
    .answer("ReleaseNotes.TakeUpdated", { from: "", to: "" });
}

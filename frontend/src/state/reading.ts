import { couldNot } from "../bridge";
import type { Status } from "../types";

// Readings of one value, of which only the latest counts: an answer that
// arrives after a newer reading started, or after `drop` (a value set by an
// action, or the stores stopping), is thrown away. A failed reading leaves
// the value as it was and a line on the console.
export function latestReading() {
  let latest = 0;
  return {
    read<T>(ask: () => Promise<T>, phrase: string, take: (value: T) => void): void {
      const mine = ++latest;
      ask().then(
        (answer) => {
          if (mine === latest) take(answer);
        },
        (error: unknown) => couldNot(phrase, error),
      );
    },
    drop(): void {
      latest++;
    },
  };
}

// A value the program pushes with its event and answers once at start. A
// pushed value is newer than any first answer that arrives after it.
export function pushedValue<T>(
  subscribe: (handler: (value: T) => void) => () => void,
  ask: () => Promise<T>,
  phrase: string,
  take: (value: T) => void,
): () => void {
  let pushed = false;
  let gone = false;
  const off = subscribe((value) => {
    pushed = true;
    take(value);
  });
  ask().then(
    (answer) => {
      if (!pushed && !gone) take(answer);
    },
    (error: unknown) => couldNot(phrase, error),
  );
  return () => {
    gone = true;
    off();
  };
}

// Calls `changed` with a value picked from a store whenever it changes, and
// once at once.
export function follow<S, V>(
  store: { getState(): S; subscribe(listener: (state: S) => void): () => void },
  pick: (state: S) => V,
  changed: (value: V) => void,
): () => void {
  let last = pick(store.getState());
  changed(last);
  return store.subscribe((state) => {
    const next = pick(state);
    if (Object.is(next, last)) return;
    last = next;
    changed(next);
  });
}

// Calls `changed` once at once, and again whenever a value picked from the
// connection's status changes. The status coming to be known is no change:
// the reading made at once was asked beside the status, so it already
// answers for the same moment, and asking again would make the first screen
// wait for a second round of answers.
export function followStatus<V>(
  connection: { getState(): { status: Status | null }; subscribe(listener: (state: { status: Status | null }) => void): () => void },
  pick: (status: Status) => V,
  changed: () => void,
): () => void {
  const first = connection.getState().status;
  let known = first !== null;
  let last = first !== null ? pick(first) : undefined;
  changed();
  return connection.subscribe(({ status }) => {
    if (status === null) return;
    const next = pick(status);
    if (known && Object.is(next, last)) return;
    last = next;
    if (!known) {
      known = true;
      return;
    }
    changed();
  });
}

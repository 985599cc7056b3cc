import { couldNot } from "../bridge";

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

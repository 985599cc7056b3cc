import { createStore } from "zustand/vanilla";
import type { Api } from "../api";
import type { DemoState } from "../types";
import type { ConnectionState } from "./connection";
import { followStatus, latestReading } from "./reading";

export const noDemo: DemoState = {
  profileId: "",
  active: false,
  role: null,
  endsAt: null,
  minutes: 0,
  ended: false,
};

// The demo and its role, read again on the program's demo and profiles
// events and whenever the connection's state changes.
export function demoConcern(
  api: Api,
  connection: { getState(): ConnectionState; subscribe: (l: (s: ConnectionState) => void) => () => void },
) {
  const store = createStore<DemoState>()(() => noDemo);
  const reading = latestReading();
  const read = () => reading.read(api.Demo.State, "ask for the demo", (d) => store.setState(d, true));

  function start(): () => void {
    const offs = [
      api.on("tarnbrook:demo", read),
      api.on("tarnbrook:profiles", read),
      followStatus(connection, (s) => s.state, read),
    ];
    return () => {
      offs.forEach((off) => off());
      reading.drop();
    };
  }

  return { store, start };
}

import { act, useState } from "react";
import { waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useApi } from "../api";
import { FakeBridge, workProfile } from "../test/fakebridge";
import { mount, setHidden } from "../test/mount";
import type { SpaceGroup } from "./model";
import { cardPeriod, useCardReader } from "./reader";
import type { SpaceAnswer } from "./records";

afterEach(() => {
  vi.useRealTimers();
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
  document.body.innerHTML = "";
});

const group = (state: SpaceGroup["state"], slugs: string[]): SpaceGroup => ({
  profile: workProfile,
  name: "Work",
  state,
  spaces: slugs.map((slug) => ({ host: "portal.example", slug })),
});

function setUp() {
  const seen: { answers: Map<string, SpaceAnswer> } = { answers: new Map() };
  let setProps: (groups: SpaceGroup[], unitsKey: string) => void = () => {};
  function Probe({ initial }: { initial: SpaceGroup[] }) {
    const api = useApi();
    const [props, set] = useState({ groups: initial, unitsKey: "site:{}|en" });
    setProps = (groups, unitsKey) => set({ groups, unitsKey });
    seen.answers = useCardReader(api, props.groups, props.unitsKey);
    return null;
  }
  return { seen, Probe, update: async (groups: SpaceGroup[], unitsKey: string) => act(async () => setProps(groups, unitsKey)) };
}


const reads = (bridge: FakeBridge) => bridge.calls.filter((c) => c.name === "Spaces.Space").map((c) => (c.args[0] as { slug: string }).slug);

describe("useCardReader", () => {
  it("reads at once, every 30 s while visible, at once on return and on a change of units", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge().answer("Spaces.Space", { outcome: "ok", space: { slug: "a", name: "A" } });
    const { seen, Probe, update } = setUp();
    const groups = [group("connected", ["a", "b"]), { ...group("connecting", ["c"]), profile: { ...workProfile, id: "p2" } }];
    const m = await mount(bridge, <Probe initial={groups} />);
    expect(reads(bridge)).toEqual(["a", "b"]);
    expect(seen.answers.get("p1 portal.example/a")?.outcome).toBe("ok");
    await act(async () => vi.advanceTimersByTime(cardPeriod - 1));
    expect(reads(bridge)).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1));
    expect(reads(bridge)).toHaveLength(4);
    await setHidden(true);
    await act(async () => vi.advanceTimersByTime(5 * cardPeriod));
    expect(reads(bridge)).toHaveLength(4);
    await setHidden(false);
    expect(reads(bridge)).toHaveLength(6);
    await update(groups, "metric:{}|en");
    expect(reads(bridge)).toHaveLength(8);
    await update(groups, "");
    await update(groups, "metric:{}|en");
    expect(reads(bridge)).toHaveLength(8);
    m.unmount();
    await act(async () => vi.advanceTimersByTime(cardPeriod));
    expect(reads(bridge)).toHaveLength(8);
  });

  it("leaves a space that wants a sign-in alone until the set changes", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge().answer("Spaces.Space", (ref: { slug: string }) =>
      ref.slug === "a" ? { outcome: "signIn", space: null } : { outcome: "ok", space: { slug: ref.slug, name: "" } },
    );
    const { Probe, update } = setUp();
    await mount(bridge, <Probe initial={[group("connected", ["a", "b"])]} />);
    await act(async () => vi.advanceTimersByTime(cardPeriod));
    expect(reads(bridge)).toEqual(["a", "b", "b"]);
    await update([group("connected", ["a", "b", "c"])], "site:{}|en");
    expect(reads(bridge).slice(3)).toEqual(["a", "b", "c"]);
  });

  it("drops answers that come after the set changed, and forgets the old answers", async () => {
    const bridge = new FakeBridge();
    const held = bridge.hold("Spaces.Space");
    const { seen, Probe, update } = setUp();
    await mount(bridge, <Probe initial={[group("connected", ["a"])]} />);
    held[0].resolve({ outcome: "ok", space: { slug: "a", name: "A" } });
    await waitFor(() => expect(seen.answers.size).toBe(1));
    await update([group("connected", ["a", "b"])], "site:{}|en");
    expect(seen.answers.size).toBe(0);
    await update([group("connected", ["b"])], "site:{}|en");
    await act(async () => {
      held[1].resolve({ outcome: "ok", space: { slug: "a", name: "A" } });
      held[2].resolve({ outcome: "ok", space: { slug: "b", name: "B" } });
    });
    expect(seen.answers.size).toBe(0);
    held[3].resolve({ outcome: "ok", space: { slug: "b", name: "B" } });
    await waitFor(() => expect([...seen.answers.keys()]).toEqual(["p1 portal.example/b"]));
  });

  it("reads nothing while no group is connected", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge();
    const { Probe } = setUp();
    await mount(bridge, <Probe initial={[group("signedOut", ["a"])]} />);
    await act(async () => vi.advanceTimersByTime(cardPeriod * 2));
    expect(bridge.calls).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

import { act } from "react";
import { waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { catalogues } from "../test/catalogue";
import { disconnected, quietBridge, workProfile, type FakeBridge } from "../test/fakebridge";
import { mountStores } from "../test/mount";
import { SpacesSection } from "./SpacesSection";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

const tanks = { profileId: "p1", host: "portal.example", slug: "tanks" };
const connected = { ...disconnected, state: "connected" };
const space = (slug: string) => ({
  outcome: "ok",
  space: {
    slug,
    name: `Tanks at ${slug}`,
    dashboards: [
      { id: "main", title: "Main", default: true },
      { id: "pumps", title: "Pumps" },
    ],
  },
});

async function mountSection(bridge: FakeBridge) {
  const m = await mountStores(bridge, <SpacesSection />, { resources: catalogues() });
  return {
    ...m,
    open: (ref: typeof tanks | null) => m.act(() => m.stores.spaces.setState({ open: ref })),
    text: () => m.container.textContent ?? "",
    heading: () => m.container.querySelector("h1")?.textContent,
    button: (name: string) => [...m.container.querySelectorAll("button")].find((b) => b.textContent === name),
  };
}

const spaceCalls = (bridge: FakeBridge, name: string) =>
  bridge.calls.filter((c) => c.name === name).map((c) => [(c.args[0] as { slug: string }).slug, ...c.args.slice(1)]);

describe("the spaces section", () => {
  it("follows a space that moved while open, once, keeping the chosen dashboard", async () => {
    const bridge = quietBridge()
      .answer("Connection.Status", connected)
      .answer("Spaces.Known", [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "Tanks" }] }])
      .answer("Spaces.Space", (ref: { slug: string }) => space(ref.slug))
      .answer("Spaces.Dashboard", (_: unknown, id: string) => ({ outcome: "ok", dashboard: { id, refreshSeconds: 60, panels: [] } }))
      .answer("Spaces.DemoSpace", { outcome: "none" });
    const m = await mountSection(bridge);
    await m.open(tanks);
    await waitFor(() => expect(m.heading()).toBe("Tanks at tanks"));
    await act(async () => m.button("Pumps")!.click());
    await waitFor(() => expect(spaceCalls(bridge, "Spaces.Dashboard").slice(-1)).toEqual([["tanks", "pumps", true]]));

    bridge.answer("Spaces.Known", [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks-north", name: "Tanks" }] }]);
    const moved = { profileId: "p1", from: { host: "portal.example", slug: "tanks" }, to: { host: "portal.example", slug: "tanks-north" } };
    await act(async () => {
      bridge.emit("tarnbrook:space-moved", moved);
      bridge.emit("tarnbrook:spaces");
    });
    await waitFor(() => expect(m.heading()).toBe("Tanks at tanks-north"));
    expect(m.spaces().open).toEqual({ ...tanks, slug: "tanks-north" });
    await waitFor(() =>
      expect(spaceCalls(bridge, "Spaces.Dashboard").slice(-1)).toEqual([["tanks-north", "pumps", true]]),
    );

    // The same move told again finds the old address closed: nothing follows.
    const before = bridge.calls.length;
    await act(async () => bridge.emit("tarnbrook:space-moved", moved));
    expect(m.spaces().open?.slug).toBe("tanks-north");
    expect(bridge.calls.slice(before).filter((c) => c.name.startsWith("Spaces.")).length).toBe(0);
    m.unmount();
  });

  it("opens the demo role's space once, and shows the demo notice while it is prepared", async () => {
    const demoProfile = { ...workProfile, demo: true };
    const bridge = quietBridge()
      .answer("Connection.Status", connected)
      .answer("Profiles.List", { profiles: [demoProfile], problem: "" })
      .answer("Demo.State", { profileId: "p1", active: true, role: { id: "ops", title: "Operator" }, endsAt: null, minutes: 60, ended: false })
      .answer("Spaces.Known", [{ profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", demoRole: "ops" }] }])
      .answer("Spaces.Space", space("tanks"))
      .answer("Spaces.Dashboard", { outcome: "ok", dashboard: { id: "main", refreshSeconds: 60, panels: [] } })
      .answer("Spaces.DemoSpace", { outcome: "space", space: tanks });
    const m = await mountSection(bridge);
    await waitFor(() => expect(m.heading()).toBe("Tanks at tanks"));
    expect(m.spaces().open).toEqual(tanks);
    // A demo space cannot be removed.
    expect(m.container.querySelector('[aria-label="Remove space"]')).toBeNull();
    await act(async () => m.button("Spaces")!.click());
    expect(m.spaces().open).toBeNull();
    const known = bridge.count("Spaces.Known");
    await act(async () => bridge.emit("tarnbrook:spaces"));
    expect(bridge.count("Spaces.Known")).toBe(known + 1);
    expect(m.spaces().open).toBeNull();
    m.unmount();

    bridge.answer("Spaces.DemoSpace", { outcome: "preparing" });
    const n = await mountSection(bridge);
    await waitFor(() => expect(n.text()).toContain("Preparing the demo’s space…"));
    expect(n.button("Choose another role")).toBeDefined();
    n.unmount();
  });
});

describe("the offline note", () => {
  const other = { ...workProfile, id: "p2", name: "Plant", active: false, server: "https://plant.example" };
  const known = [
    { profileId: "p1", spaces: [{ host: "portal.example", slug: "tanks", name: "Tanks", organisation: "Acme" }] },
    { profileId: "p2", spaces: [{ host: "portal.example", slug: "mill", name: "Mill", organisation: "Plant Co" }] },
  ];
  const cases: {
    name: string;
    state: string;
    activity?: string;
    open: string;
    locked?: boolean;
    heading: string;
    says: string[];
    button: string | null;
  }[] = [
    {
      name: "disconnected, this profile",
      state: "disconnected",
      open: "tanks",
      heading: "Not connected",
      says: ["Tanks opens when this computer is connected to Acme.", "Not opened on this computer yet"],
      button: "Connect to Acme",
    },
    { name: "signed out", state: "signInNeeded", open: "tanks", heading: "Signed out", says: [], button: "Sign in to Acme" },
    {
      name: "connecting",
      state: "connecting",
      open: "tanks",
      heading: "Connecting…",
      says: ["Tanks opens once the connection is up.", "Setting up the connection"],
      button: "Stop",
    },
    {
      name: "service unavailable",
      state: "serviceUnavailable",
      open: "tanks",
      heading: "Not connected",
      says: ["The Tarnbrook service on this computer does not answer."],
      button: null,
    },
    {
      name: "another profile while this one is connected",
      state: "connected",
      open: "mill",
      heading: "Not connected",
      says: ["Mill is reached through Plant Co.", "This disconnects Acme first.", "https://plant.example"],
      button: "Switch to Plant Co",
    },
    {
      name: "another profile, profiles locked",
      state: "connected",
      open: "mill",
      locked: true,
      heading: "Not connected",
      says: ["cannot be changed here"],
      button: null,
    },
  ];
  it.each(cases)("$name", async (c) => {
    const bridge = quietBridge()
      .answer("Connection.Status", { ...disconnected, state: c.state })
      .answer("Connection.Activity", c.activity ?? "")
      .answer("Profiles.List", { profiles: [workProfile, other], problem: "" })
      .answer("Profiles.Locks", { profiles: c.locked ?? false, server: false })
      .answer("Spaces.Known", known)
      .answer("Spaces.Space", space("tanks"))
      .answer("Spaces.Dashboard", { outcome: "ok", dashboard: { id: "main", panels: [] } })
      .answer("Spaces.DemoSpace", { outcome: "none" })
      .answer("Profiles.Switch", "")
      .answer("Connection.Connect", "")
      .answer("Connection.Cancel", "");
    const m = await mountSection(bridge);
    await m.open({ profileId: c.open === "tanks" ? "p1" : "p2", host: "portal.example", slug: c.open });
    const note = await waitFor(() => {
      const shown = m.container.querySelector('[role="status"]')?.parentElement;
      expect(shown?.querySelector("h2")?.textContent).toBe(c.heading);
      for (const line of c.says) expect(shown?.textContent).toContain(line);
      return shown!;
    });
    const buttons = [...note.querySelectorAll("button")].map((b) => b.textContent);
    expect(buttons).toEqual(c.button ? [c.button] : []);
    if (c.button === "Switch to Plant Co") {
      await act(async () => [...note.querySelectorAll("button")][0].click());
      await waitFor(() =>
        expect(bridge.calls.filter((x) => x.name === "Profiles.Switch").map((x) => x.args)).toEqual([["p2"]]),
      );
    }
    m.unmount();
  });
});

import { act, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { Profile, Status } from "../types";
import { FakeBridge } from "../test/fakebridge";
import { catalogues } from "../test/catalogue";
import { mount as mountWith } from "../test/mount";
import { CardCover } from "./CardCover";
import { coverOf } from "./cover";
import { cardBody, cardFigures, cardSize, groupState, groupsOf, splitReading, type GroupState } from "./model";
import type { Headline, Remembered, SpaceAnswer } from "./records";
import { SpaceList } from "./SpaceList";

const mount = (bridge: FakeBridge, node: ReactNode) => mountWith(bridge, node, "en", catalogues());

afterEach(() => {
  document.body.innerHTML = "";
});

const profile = (id: string, active: boolean): Profile => ({
  id,
  name: `Profile ${id}`,
  active,
  server: `https://${id}.example`,
  email: "",
  demo: false,
  first: false,
});
const status = (state: Status["state"]): Status => ({ state, serviceVersion: "1", server: "", serverReachable: true, address: "" });

describe("groups", () => {
  it.each([
    [true, "connected", "", "connected"],
    [true, "connecting", "", "connecting"],
    [true, "disconnected", "starting", "connecting"],
    [true, "serviceUnavailable", "starting", "notConnected"],
    [true, "sessionExpired", "", "signedOut"],
    [true, "signInFailed", "", "signedOut"],
    [true, "disconnected", "", "notConnected"],
    [false, "connected", "", "notConnected"],
  ] as const)("active %s, %s, activity %j → %s", (active, state, activity, want) => {
    expect(groupState(profile("a", active), status(state), activity)).toBe(want);
  });

  it("names a group by its one organisation, else by its profile, and skips empty profiles", () => {
    const groups = groupsOf(
      [profile("a", true), profile("b", false), profile("c", false)],
      [
        { profileId: "c", spaces: [{ host: "h", slug: "x", organisation: "Acme" }, { host: "h", slug: "y" }] },
        { profileId: "a", spaces: [{ host: "h", slug: "x", organisation: "Acme" }, { host: "h", slug: "y", organisation: "Birch" }] },
      ],
      status("connected"),
      "",
    );
    expect(groups.map((g) => [g.profile.id, g.name, g.state])).toEqual([
      ["a", "Profile a", "connected"],
      ["c", "Acme", "notConnected"],
    ]);
  });
});

describe("card bodies and sizes", () => {
  const opened: Remembered = { host: "h", slug: "s", name: "Tanks", lastOpenedAt: "2026-01-05T10:00:00Z", card: "medium" };
  const never: Remembered = { host: "h", slug: "s" };
  const ok = (card?: string): SpaceAnswer => ({ outcome: "ok", space: { slug: "s", name: "T", card, freshness: "live", headline: { text: "1" } } });
  it.each<[GroupState, Remembered, SpaceAnswer | undefined, string]>([
    ["connected", opened, undefined, "note:opening"],
    ["connected", opened, { outcome: "notConnected", space: null }, "note:opening"],
    ["connected", opened, ok(), "headline"],
    ["connected", opened, { outcome: "notFound", space: null }, "note:notShared"],
    ["connected", never, { outcome: "notFound", space: null }, "note:noSpace"],
    ["connected", opened, { outcome: "demoRefused", space: null }, "note:unreachable"],
    ["connected", opened, { outcome: "signIn", space: null }, "note:signIn"],
    ["connecting", opened, ok(), "connecting"],
    ["signedOut", opened, ok(), "lastOpen"],
    ["notConnected", never, undefined, "notOpenedYet"],
  ])("%s, %j, %j → %s", (state, remembered, answer, want) => {
    const body = cardBody(state, remembered, answer);
    expect(body.kind === "note" ? `note:${body.note}` : body.kind).toBe(want);
  });

  it("sizes by the answer, then the remembered word, rows unless connected", () => {
    expect(cardSize("connected", opened, ok("row"))).toBe("row");
    expect(cardSize("connected", opened, ok("huge"))).toBe("medium");
    expect(cardSize("connected", never, ok())).toBe("large");
    expect(cardSize("connecting", opened, ok("large"))).toBe("row");
  });

  it("shows figures only from two on, at most four", () => {
    const figures = (n: number): Headline => ({ figures: Array.from({ length: n }, (_, i) => ({ label: `f${i}` })) });
    expect([1, 2, 5].map((n) => cardFigures(figures(n)).length)).toEqual([0, 2, 4]);
    expect([splitReading("12 m · 40 %"), splitReading("12 m · "), splitReading("x")]).toEqual([
      ["12 m", "40 %"],
      ["12 m", null],
      ["x", null],
    ]);
  });
});

describe("covers", () => {
  it.each([
    [null, { kind: "glass", level: 0, lit: 0 }],
    [{ glass: { level: 250, lit: 3 }, cover: { display: "dial" } }, { kind: "glass", level: 100, lit: 3 }],
    [{ cover: { display: "sweep", at: 7, limits: [-1, 0.5, Number.NaN] } }, { kind: "sweep", at: 1, limits: [0, 0.5, 0] }],
    [{ state: "missing", cover: { display: "sweep", at: 0.5 } }, { kind: "sweep", at: null, limits: [] }],
    [{ cover: { display: "deviation", at: -3, limits: [-2, 0.25] } }, { kind: "deviation", at: -1, limits: [-1, 0.25] }],
    [{ glass: { level: 40 }, cover: { display: "bank", bars: [] } }, { kind: "glass", level: 40, lit: 0 }],
    [{ glass: { level: 40 }, cover: { display: "trace", points: [] } }, { kind: "glass", level: 40, lit: 0 }],
  ])("coverOf(%j)", (headline, want) => {
    expect(coverOf(headline)).toEqual(want);
  });

  const draw = async (headline: Headline, named = false) => {
    const m = await mount(new FakeBridge(), <CardCover headline={headline} size={112} named={named} />);
    return m.container.querySelector("svg")!;
  };

  it("draws a sweep without a reading as the track, its limits and the hub only", async () => {
    const svg = await draw({ state: "missing", cover: { display: "sweep", at: 0.8, limits: [0.25, 0.75] } });
    expect(svg.querySelectorAll("polyline")).toHaveLength(1);
    expect(svg.querySelectorAll("line")).toHaveLength(2);
    expect(svg.querySelectorAll("circle")).toHaveLength(2);
    const track = svg.querySelector("polyline")!.getAttribute("points")!.split(" ");
    expect(track).toHaveLength(91);
    expect([track[0], track[45], track[90]]).toEqual(["23.13,80.87", "50.00,16.00", "76.87,80.87"]);
  });

  it("puts a full sweep's needle at the lower right", async () => {
    const svg = await draw({ state: "live", cover: { display: "sweep", at: 1 } });
    const needle = [...svg.querySelectorAll("line")].at(-1)!;
    expect([needle.getAttribute("x2"), needle.getAttribute("y2")]).toEqual(["69.80", "73.80"]);
  });

  it("keeps the first 8 of 12 bank bars unnamed, and names 3 on a large card above a base at 80", async () => {
    const bars = (n: number) => Array.from({ length: n }, (_, i) => ({ label: `Tank·${i} east`, at: i / 10 }));
    const twelve = await draw({ cover: { display: "bank", bars: bars(12) } }, true);
    expect(twelve.querySelectorAll("text")).toHaveLength(0);
    expect(twelve.querySelectorAll("g")).toHaveLength(8);
    const three = await draw({ cover: { display: "bank", bars: [...bars(3), { label: "Overflowing tank", at: 9 }].slice(1) } }, true);
    expect([...three.querySelectorAll("text")].map((t) => t.textContent)).toEqual(["Tank", "Tank", "Overflow"]);
    const base = [...three.querySelectorAll("line")][0];
    expect(base.getAttribute("y1")).toBe("80");
    // an out-of-range bar fills the slot and no more
    const slot = three.querySelectorAll("g")[2].querySelectorAll("rect");
    expect(slot[1].getAttribute("height")).toBe(slot[0].getAttribute("height"));
  });

  it("keeps the last 60 trace points, breaks the line at a gap and dots the newest point", async () => {
    const points = Array.from({ length: 100 }, (_, i) => (i === 70 ? null : i === 99 ? 2 : (i % 10) / 10));
    const svg = await draw({ state: "live", cover: { display: "trace", points } });
    const lines = svg.querySelectorAll("polyline");
    expect(lines).toHaveLength(2);
    const first = lines[0].getAttribute("points")!.split(" ");
    const second = lines[1].getAttribute("points")!.split(" ");
    expect(first).toHaveLength(30);
    expect(second).toHaveLength(29);
    expect(first[0]).toBe("2.00,88.00");
    expect(second.at(-1)).toBe("98.00,12.00");
    const dot = svg.querySelector("circle")!;
    expect([dot.getAttribute("cx"), dot.getAttribute("cy")]).toEqual(["98.00", "12.00"]);
    const one = await draw({ state: "live", cover: { display: "trace", points: [0.5] } });
    expect(one.querySelector("circle")!.getAttribute("cx")).toBe("2.00");
  });
});

describe("SpaceList", () => {
  const groups = (state: GroupState, spaces: Remembered[]) => [{ profile: profile("a", true), name: "Acme", state, spaces }];

  it("shows portal texts as text, hides the remove control of a demo space and confirms a removal", async () => {
    const removed: string[] = [];
    const spaces: Remembered[] = [
      { host: "h", slug: "one", name: "<img src=x onerror=alert(1)>" },
      { host: "h", slug: "demo", name: "Demo", demoRole: "operator" },
    ];
    const answers = new Map<string, SpaceAnswer>([
      ["a h/one", { outcome: "ok", space: { slug: "one", name: "<b>Tanks</b>", headline: { state: "live", text: "42 % · 3 h", label: "Level" } } }],
    ]);
    const m = await mount(
      new FakeBridge(),
      <SpaceList groups={groups("connected", spaces)} answers={answers} onOpen={() => {}} onAdd={() => {}} onRemove={(r) => removed.push(r.slug)} />,
    );
    expect(m.container.querySelector("img, b")).toBeNull();
    expect(m.container.textContent).toContain("<b>Tanks</b>");
    expect(m.container.textContent).toContain("42 %");
    const crosses = m.container.querySelectorAll("button[aria-label^='Remove']");
    expect(crosses).toHaveLength(1);
    await act(async () => (crosses[0] as HTMLButtonElement).click());
    expect(m.container.querySelector("[role=alert]")!.textContent).toContain("Remove <b>Tanks</b> from this computer?");
    const yes = [...m.container.querySelectorAll("[role=alert] button")].find((b) => b.textContent === "Remove")!;
    await act(async () => (yes as HTMLButtonElement).click());
    expect(removed).toEqual(["one"]);
  });

  it("lists a signed-out profile's cards as rows with their last-opened day", async () => {
    const m = await mount(
      new FakeBridge(),
      <SpaceList
        groups={groups("signedOut", [{ host: "h", slug: "one", lastOpenedAt: "2026-01-05T10:00:00Z" }, { host: "h", slug: "two" }])}
        answers={new Map()}
        onOpen={() => {}}
        onAdd={() => {}}
        onRemove={() => {}}
      />,
    );
    expect(m.container.textContent).toContain("Signed out");
    expect([...m.container.querySelectorAll("button[data-size]")].map((b) => b.getAttribute("data-size"))).toEqual(["row", "row"]);
    expect(m.container.textContent).toContain("Last opened Mon 5 Jan");
    expect(m.container.textContent).toContain("Not opened yet");
  });

  it("offers to add the first space when there is none", async () => {
    let added = 0;
    const m = await mount(new FakeBridge(), <SpaceList groups={[]} answers={new Map()} onOpen={() => {}} onAdd={() => added++} onRemove={() => {}} />);
    expect(m.container.textContent).toContain("No spaces yet");
    const add = [...m.container.querySelectorAll("button")];
    expect(add.map((b) => b.textContent)).toEqual(["Add a space"]);
    await act(async () => add[0].click());
    expect(added).toBe(1);
  });
});

import { within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FakeBridge } from "../test/fakebridge";
import { catalogues } from "../test/catalogue";
import { mount } from "../test/mount";
import { SessionLine, SpacePage, type SpacePageProps } from "./SpacePage";

afterEach(() => {
  document.body.innerHTML = "";
});

const now = Date.parse("2026-03-02T09:00:00Z");
const at = (minutes: number) => new Date(now + minutes * 60_000).toISOString();

describe("SessionLine", () => {
  const cases: [string, number, number | undefined, string, boolean][] = [
    ["8 h, 90 min left", 90, 8 * 3600, "8 h session · until", false],
    ["8 h, 60 min left", 60, 8 * 3600, "8 h session · ends in 60 min", true],
    ["20 min, 5 min left: a quarter of it", 5, 20 * 60, "20 min session · ends in 5 min", true],
    ["20 min, 6 min left", 6, 20 * 60, "20 min session · until", false],
    ["no length, 59.5 min left", 59.5, undefined, "Session ends in 60 min", true],
    ["over", -1, 3600, "Session ended", true],
  ];
  it.each(cases)("%s", async (_, left, length, text, warn) => {
    const m = await mount(
      new FakeBridge(),
      <SessionLine name="North tanks" endsAt={at(left)} lengthSeconds={length} now={now} />,
      "en",
      catalogues(),
    );
    const line = m.container.querySelector("p")!;
    expect(line.textContent).toContain(text);
    expect(line.dataset.warn).toBe(String(warn));
    m.unmount();
  });

  it("says nothing for an end that is not a time", async () => {
    const m = await mount(new FakeBridge(), <SessionLine name="x" endsAt="soon" now={now} />, "en", catalogues());
    expect(m.container.innerHTML).toBe("");
    m.unmount();
  });
});

// A space page with nothing to show yet, for each test to change what it is
// about.
const props: SpacePageProps = {
  name: "North tanks",
  organisation: "Acme Water",
  state: "connected",
  body: { kind: "empty" },
  space: { slug: "tanks", name: "North tanks", widget: { allowed: true, lockedDevice: false } },
  dashboard: null,
  trends: new Map(),
  now,
  updatedSeconds: null,
  behind: false,
  offline: {
    active: true,
    server: "",
    other: null,
    lastOpenedAt: null,
    serviceUnavailable: false,
    locked: false,
    onConnect: () => {},
    onCancel: () => {},
  },
  signIn: null,
  onBack: () => {},
  onDashboard: () => {},
  onOpenWeb: () => {},
  onRemove: () => {},
  onRetry: () => {},
  checking: false,
  triedAt: null,
  onUnits: () => {},
  demo: false,
};

describe("the space page's widget button", () => {
  afterEach(() => {
    document.documentElement.className = "";
  });

  // The window shell marks the page with the system's word; only the systems
  // whose desktops hold widgets offer one.
  const cases: [string, boolean][] = [
    ["platform-darwin", true],
    ["platform-linux", true],
    ["platform-windows", false],
    ["platform-mac", false],
    ["", false],
  ];
  it.each(cases)("on a page marked %j: %s", async (mark, shown) => {
    document.documentElement.className = mark;
    const m = await mount(new FakeBridge(), <SpacePage {...props} />, "en", catalogues());
    const add = [...m.container.querySelectorAll("button")].some((b) => b.textContent === "Add as widget");
    expect(add).toBe(shown);
    m.unmount();
  });
});

describe("the space page's dashboards", () => {
  // The dashboards are tabs to a screen reader: the shown one selected, and
  // the dashboard below them the panel that tab names, also while it opens.
  // A portal's dashboard ids are any text, spaces and all.
  const opened: [string, SpacePageProps["body"], string | null, string][] = [
    ["shown", { kind: "panels" }, null, "Pumps"],
    ["chosen, while it opens,", { kind: "opening" }, "pump house", "Pumps"],
    ["to open first", { kind: "opening" }, null, "Main"],
  ];
  it.each(opened)("marks the dashboard %s as the selected tab", async (_, body, chosen, selected) => {
    const dashboards = [
      { id: "main", title: "Main", default: true },
      { id: "pump house", title: "Pumps" },
    ];
    const space = { ...props.space!, dashboards };
    const dashboard = body.kind === "panels" ? { id: "pump house", title: "Pumps", panels: [] } : null;
    const m = await mount(
      new FakeBridge(),
      <SpacePage {...props} space={space} body={body} dashboard={dashboard} chosen={chosen} />,
      "en",
      catalogues(),
    );
    const view = within(m.container);
    const list = view.getByRole("tablist", { name: "Dashboards" });
    const tabs = within(list).getAllByRole("tab");
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["Main", String(selected === "Main")],
      ["Pumps", String(selected === "Pumps")],
    ]);
    const panel = view.getByRole("tabpanel", { name: selected });
    for (const tab of tabs) expect(tab.getAttribute("aria-controls")).toBe(panel.id);
    m.unmount();
  });
});

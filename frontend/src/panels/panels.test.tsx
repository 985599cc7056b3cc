import { act, type ReactNode } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { catalogues } from "../test/catalogue";
import type { Panel, Trend } from "../spaces/records";
import { FakeBridge } from "../test/fakebridge";
import { mount as mountWith } from "../test/mount";
import { BarsChart, LineChart, RunwayChart } from "./charts";
import { inline } from "./InlineText";
import { DashboardView, PanelView } from "./Panels";

const mount = (node: ReactNode) => mountWith(new FakeBridge(), node, "en", catalogues());

afterEach(() => {
  document.body.innerHTML = "";
});

const hour = 3_600_000;
const day = 24 * hour;
const start = Date.parse("2026-03-02T00:00:00Z");
const now = Date.parse("2026-03-02T13:45:00Z");

const trendOf = (values: (number | null)[], extra: Partial<Trend> = {}): Trend => ({
  fromMs: start,
  toMs: start + Math.max(1, values.length - 1) * hour,
  range: "24h",
  series: [{ points: values.map((v, i) => ({ t: start + i * hour, v })) }],
  ...extra,
});

const live = (text: string) => ({ text, state: "live" });

describe("charts", () => {
  it("draw nothing without a drawable point", async () => {
    const empty = trendOf([null, null]);
    const m = await mount(
      <>
        <LineChart trend={empty} timeZone="UTC" />
        <LineChart trend={trendOf([])} timeZone="UTC" />
        <RunwayChart trend={empty} runway={{ value: 5, emptyMs: start + day * 9 }} timeZone="UTC" nowText="" emptyText="" />
        <BarsChart trend={{ ...empty, days: [] }} timeZone="UTC" />
      </>,
    );
    expect(m.container.innerHTML).toBe("");
  });

  it("breaks a line at a gap into two pieces and two areas, with the dot on the last point", async () => {
    const m = await mount(<LineChart trend={trendOf([1, 2, null, 3, 4])} timeZone="UTC" />);
    const [area, line] = m.container.querySelectorAll("path");
    expect(line.getAttribute("d")!.match(/M/g)).toHaveLength(2);
    expect(area.getAttribute("d")!.match(/Z/g)).toHaveLength(2);
    const dot = m.container.querySelector<HTMLElement>("[data-x]")!;
    expect([dot.dataset.x, dot.dataset.y]).toEqual(["100", "20"]);
    expect([...m.container.querySelectorAll("[data-align]")].at(-1)!.textContent).toBe("Now");
  });

  it("draws one point as a lone move and dot, and holds huge and off-scale values inside the box", async () => {
    const one = await mount(<LineChart trend={trendOf([7])} timeZone="UTC" />);
    expect(one.container.querySelectorAll("path")[1].getAttribute("d")).toBe("M0 50");
    const huge = await mount(<LineChart trend={trendOf([1e300, -1e300, 130])} max={100} timeZone="UTC" />);
    const d = huge.container.querySelectorAll("path")[1].getAttribute("d")!;
    for (const n of d.match(/-?[\d.e+]+/g)!.map(Number)) expect(n >= 0 && n <= 100).toBe(true);
    expect(d).toMatch(/^M0 0L50 [\d.]+L100 0$/);
  });

  it("shows today so far pale with its rule, and a day without readings hatched", async () => {
    const days = [
      { value: 4, text: "4", whole: true, dateText: "Mon 2 Mar", fromMs: start },
      { value: null, text: "", whole: true, dateText: "Tue 3 Mar", fromMs: start + day },
      { value: 2, text: "2", whole: false, dateText: "Wed 4 Mar", fromMs: start + 2 * day },
    ];
    const m = await mount(<BarsChart trend={{ ...trendOf([]), form: "bars", unit: "m³", days }} timeZone="UTC" />);
    const bars = [...m.container.querySelectorAll("rect")];
    expect(bars.map((b) => b.querySelector("title")!.textContent)).toEqual([
      "Mon 2 Mar: 4 m³",
      "No readings on Tue 3 Mar",
      "Wed 4 Mar: 2 m³ (today so far)",
    ]);
    expect(bars[1].getAttribute("height")).toBe("100");
    expect(bars[2].dataset.whole).toBe("false");
    expect(m.container.textContent).toContain("today so far");
    expect(m.container.querySelectorAll("line[y1='-4']")).toHaveLength(1);
  });

  it("projects a runway toward empty, or draws the plain trend when empty is not after its end", async () => {
    const trend = trendOf([80, 70, 60]);
    const runway = await mount(
      <RunwayChart trend={trend} runway={{ value: 60, emptyMs: trend.toMs + 2 * day }} timeZone="UTC" nowText="60 %" emptyText="Thu" />,
    );
    const dots = [...runway.container.querySelectorAll<HTMLElement>("[data-x]")].map((d) => [d.dataset.x, d.dataset.y]);
    expect(dots).toEqual([
      ["4", "33.04"],
      ["100", "100"],
    ]);
    expect(runway.container.textContent).toContain("Now · 60 %");
    expect(runway.container.textContent).toContain("Empty · Thu");
    const plain = await mount(
      <RunwayChart trend={trend} runway={{ value: 60, emptyMs: trend.toMs }} timeZone="UTC" nowText="" emptyText="" />,
    );
    expect(plain.container.querySelectorAll("[data-x]")).toHaveLength(1);
    expect(plain.container.textContent).not.toContain("Empty");
  });
});

describe("charts, as a screen reader reads them", () => {
  // A chart is one picture named by its span in time and its scale, in the
  // page's language: its axis labels read in a row said "406080Mon 14:13…".
  // What stands above the picture (the runway's key, today's label) stays text.
  const days = [
    { value: 4, text: "4", whole: true, dateText: "Mon 2 Mar", fromMs: start },
    { value: 2, text: "2", whole: false, dateText: "Tue 3 Mar", fromMs: start + day },
  ];
  const rising = trendOf([40, 60, 80], { range: "72h" });
  const cases: [string, string, ReactNode, string, string | null][] = [
    ["a trend", "en", <LineChart trend={rising} timeZone="UTC" />, "Chart from Mon 00:00 to Now, scale 40 to 80", null],
    ["a trend", "es", <LineChart trend={rising} timeZone="UTC" />, "Gráfico de lun 00:00 a Ahora, escala de 40 a 80", null],
    ["a trend", "pl", <LineChart trend={rising} timeZone="UTC" />, "Wykres od pon 00:00 do Teraz, skala od 40 do 80", null],
    [
      "daily bars",
      "en",
      <BarsChart trend={{ ...trendOf([]), form: "bars", days }} timeZone="UTC" />,
      "Chart from Mon 2 to Tue 3, scale 0 to 4",
      "today so far",
    ],
    [
      "a runway",
      "en",
      <RunwayChart trend={trendOf([80, 70, 60])} runway={{ value: 60, emptyMs: start + 4 * day }} timeZone="UTC" nowText="60 %" emptyText="Fri" />,
      "Chart from Mon 2 to Fri 6, scale 0 to 80",
      "Now · 60 %",
    ],
    [
      "a runway too short for two time marks",
      "en",
      <RunwayChart trend={trendOf([80, 70, 60])} runway={{ value: 60, emptyMs: start + 5 * hour }} timeZone="UTC" nowText="" emptyText="" />,
      "Chart, scale 0 to 80",
      null,
    ],
  ];
  it.each(cases)("names %s in %s", async (_, language, chart, name, above) => {
    const m = await mountWith(new FakeBridge(), chart, language, catalogues());
    const picture = within(m.container).getByRole("img", { name });
    if (above) {
      const text = within(m.container).getByText(above);
      expect(picture.contains(text)).toBe(false);
    }
  });
});

describe("panels", () => {
  const draw = (panel: Partial<Panel>, trend?: Trend, timeZone?: string) =>
    mount(<PanelView panel={{ id: "x", kind: "value", ...panel }} trend={trend} timeZone={timeZone} now={now} onOpenWeb={() => {}} />);

  it.each<[string, Partial<Panel>]>([
    ["value", { kind: "value" }],
    ["tank", { kind: "tank" }],
    ["status", { kind: "status" }],
    ["projection", { kind: "projection" }],
    ["trend", { kind: "trend" }],
    ["gauge", { kind: "gauge", reading: live("1") }],
    ["matrix", { kind: "matrix" }],
    ["table", { kind: "table" }],
  ])("an empty %s panel draws its frame only", async (_, panel) => {
    const m = await draw({ ...panel, title: "T" });
    expect(m.container.querySelector("section")!.textContent).toBe("T");
  });

  it("draws every kind from a full fixture", async () => {
    const chip = { text: "Open", tone: "ok", state: "stale" };
    const fixtures: (Partial<Panel> & { kind: string })[] = [
      { kind: "value", reading: { text: "12.5 m · 40 %", state: "stale", ageSeconds: 3700, siteText: "41 ft" }, unit: "m" },
      { kind: "tank", reading: live("40 %"), glass: { level: 40 }, mode: { text: "Filling", tone: "warn" } },
      { kind: "status", chip, caption: "Gate" },
      { kind: "text", body: "Hi **there**", legend: { title: "Key", chips: [chip], note: "n" } },
      { kind: "gauge", reading: live("70"), gauge: { fill: 250, low: -5, high: 80, outside: true } },
      { kind: "clock" },
      { kind: "weird" },
    ];
    const m = await mount(
      <>
        {fixtures.map((p, i) => (
          <PanelView key={i} panel={{ id: String(i), ...p }} now={now} timeZone="Mars/Base" onOpenWeb={() => {}} />
        ))}
      </>,
    );
    const [value, tank, status, text, gauge, clock, other] = [...m.container.querySelectorAll("section")];
    expect(value.textContent).toBe("12.5 m 40 %mAt the site: 41 ftNot current · 1 h 1 min ago");
    expect(tank.textContent).toBe("40 %Filling");
    expect(status.textContent).toBe("OpenNot currentGate");
    expect(text.querySelector("strong")!.textContent).toBe("there");
    const fill = gauge.querySelector<HTMLElement>("[data-outside]")!;
    expect([fill.style.width, fill.dataset.outside]).toEqual(["100%", "true"]);
    expect([...gauge.querySelectorAll<HTMLElement>("span")].map((s) => s.style.left)).toEqual(["0%", "80%"]);
    expect(clock.textContent).toBe("13:45Mon 2 Mar");
    expect(other.textContent).toBe("Open on the web");
  });

  it("notes a trend's peak above its scale, with its value and time, and gives low and peak", async () => {
    const m = await draw(
      { kind: "trend", reading: live("96.0"), unit: "%", trace: { max: 100, min: 0 } },
      trendOf([90, 130.25, 95], { range: "72h" }),
    );
    expect(m.container.textContent).toContain("Off the scale: 130.3 % at Mon 2 Mar · 01:00");
    expect(m.container.textContent).toContain("Low 90.0");
    expect(m.container.textContent).toContain("Peak 130.3");
  });

  it("draws a bars trace as bars with its figures and off-scale day", async () => {
    const days = [
      { value: 50, text: "50", whole: true, dateText: "Mon 2 Mar", fromMs: start },
      { value: 3, text: "3", whole: false, dateText: "Tue 3 Mar", fromMs: start + day },
    ];
    const m = await draw(
      { kind: "trend", reading: live("3"), unit: "m³", trace: { form: "bars", max: 20 } },
      { ...trendOf([]), form: "bars", days, average: { text: "26.5" }, highest: { text: "50", dateText: "Mon 2 Mar" } },
    );
    expect(m.container.textContent).toContain("Off the scale: 50 m³ on Mon 2 Mar");
    expect(m.container.textContent).toContain("Today so far 3 m³");
    expect(m.container.textContent).toContain("Daily average 26.5 m³");
    expect(m.container.textContent).toContain("Highest day 50 m³Mon 2 Mar");
  });

  it("lines up a table column's numbers and shows a row in use", async () => {
    const cell = (text: string, fill?: number) => ({ text, state: "live", fill });
    const m = await draw({
      kind: "matrix",
      caption: "Pumps",
      groups: [
        {
          kind: "table",
          title: "Tank",
          columns: [{ title: "Level · m", show: "volume", unit: "m" }, { title: "State", show: "state", unit: "x" }],
          rows: [
            { label: "A", cells: [cell("7", 12.5), { text: "On", tone: "ok" }] },
            { label: "B", inUse: true, cells: [cell("12.5", 100), null] },
            { label: "C", cells: [cell("100", 0), null] },
          ],
        },
      ],
    });
    const numbers = [...m.container.querySelectorAll<HTMLElement>("td span[style*=min-width]")].filter((s) => !s.textContent.includes("%"));
    expect(numbers.map((n) => n.style.minWidth)).toEqual(["4ch", "4ch", "4ch"]);
    const shares = [...m.container.querySelectorAll<HTMLElement>("td span[style*=min-width]")].filter((s) => s.textContent.endsWith(" %"));
    expect(shares.map((s) => [s.textContent, s.style.minWidth])).toEqual([
      ["12.5 %", "6ch"],
      ["100 %", "6ch"],
      ["0 %", "6ch"],
    ]);
    expect(m.container.querySelector("thead")!.textContent).toBe("TankLevelmState");
    expect(m.container.querySelector("tr[data-in-use=true] th")!.textContent).toBe("B");
    expect(m.container.querySelector("header")!.textContent).toBe("Pumps");
  });

  it("leads a dashboard with a drawing and skips the hero's panel", async () => {
    const m = await mount(
      <DashboardView
        dashboard={{ title: "Site", hasDrawing: true, panels: [{ id: "a", kind: "value", width: 4 }, { id: "b", kind: "value", width: 30 }] }}
        skip="a"
        trends={new Map()}
        now={now}
        onOpenWeb={() => {}}
      />,
    );
    const sections = [...m.container.querySelectorAll<HTMLElement>("section")];
    expect(sections.map((s) => [s.dataset.kind, s.style.gridColumn])).toEqual([
      ["other", "span 12"],
      ["value", "span 12"],
    ]);
    expect(sections[0].textContent).toContain("This dashboard has a drawing");
  });

  it("opens the web page through the page, never through a link of its own", async () => {
    const open = vi.fn();
    const m = await mount(<PanelView panel={{ id: "x", kind: "other" }} now={now} onOpenWeb={open} />);
    expect(m.container.querySelector("a")).toBeNull();
    await act(async () => m.container.querySelector("button")!.click());
    expect(open).toHaveBeenCalled();
  });
});

describe("InlineText", () => {
  const html = (text: string) => renderToStaticMarkup(<>{inline(text)}</>);
  it.each([
    ["snake_case_name here", "snake_case_name here"],
    ["**bold** and *em* and _em_", "<strong>bold</strong> and <em>em</em> and <em>em</em>"],
    ["[label](https://evil.example) and [x](javascript:alert(1))", "label and x)"],
    ["`**not bold**`", "<code>**not bold**</code>"],
    ["** spaced ** and *\nbroken*", "** spaced ** and *\nbroken*"],
    ["**a *b* c**", "<strong>a <em>b</em> c</strong>"],
    ["<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
  ])("%j", (text, want) => {
    expect(html(text)).toBe(want);
  });
});

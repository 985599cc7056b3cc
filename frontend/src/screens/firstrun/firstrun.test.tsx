import { act } from "react";
import { waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { FakeBridge } from "../../test/fakebridge";
import { mount } from "../../test/mount";
import type { Role } from "../../types";
import { FirstRun } from "./FirstRun";
import { RoleChooser } from "./RoleChooser";

let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

const buttons = (root: Element) => [...root.querySelectorAll("button")];
const named = (root: Element, text: string) => buttons(root).find((b) => b.textContent?.includes(text))!;

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("first run", () => {
  it("tries the demo, or moves to the server step with the field focused", async () => {
    const onTryDemo = vi.fn();
    const m = await mount(new FakeBridge(), <FirstRun onConnect={vi.fn()} onTryDemo={onTryDemo} />);
    expect(m.container.querySelector("h1")?.textContent).toBe("firstRun.title");
    named(m.container, "firstRun.tryDemo").click();
    expect(onTryDemo).toHaveBeenCalled();
    await act(async () => named(m.container, "firstRun.connect").click());
    expect(m.container.querySelector("h1")?.textContent).toBe("firstRun.serverTitle");
    expect(document.activeElement).toBe(m.container.querySelector("input"));
    expect(m.container.querySelector('[role="switch"]')?.closest('[aria-hidden="true"]')).not.toBeNull();
    m.unmount();
  });

  it("keeps continue disabled for a blank server and sends the text as typed", async () => {
    const onConnect = vi.fn().mockResolvedValue("");
    const m = await mount(new FakeBridge(), <FirstRun onConnect={onConnect} onTryDemo={vi.fn()} initialStep="server" />);
    const input = m.container.querySelector("input")!;
    const go = named(m.container, "firstRun.continue");
    await type(input, "   ");
    expect(go.disabled).toBe(true);
    await type(input, " acme.example ");
    expect(go.disabled).toBe(false);
    await act(async () => go.click());
    await waitFor(() => expect(onConnect).toHaveBeenCalledWith(" acme.example "));
    m.unmount();
  });

  it.each([
    ["invalidServer", "problem.invalidServer"],
    ["cancelled", null],
  ])("answers %j with the alert %j, keeping the text, disabled while busy", async (answer, alert) => {
    let finish!: (word: string) => void;
    const onConnect = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
    const m = await mount(new FakeBridge(), <FirstRun onConnect={onConnect} onTryDemo={vi.fn()} initialStep="server" />);
    await type(m.container.querySelector("input")!, "acme");
    await act(async () => named(m.container, "firstRun.continue").click());
    expect(named(m.container, "firstRun.continue").disabled).toBe(true);
    finish(answer);
    await waitFor(() => expect(named(m.container, "firstRun.continue").disabled).toBe(false));
    expect(m.container.querySelector('[role="alert"]')?.textContent ?? null).toBe(alert);
    expect(m.container.querySelector("input")!.value).toBe("acme");
    await act(async () => named(m.container, "firstRun.back").click());
    await act(async () => named(m.container, "firstRun.connect").click());
    expect(m.container.querySelector("input")!.value).toBe("acme");
    m.unmount();
  });
});

const roles: Role[] = [
  { id: "eng", title: "Engineer", subtitle: "Site", summary: "Runs it", sees: ["Pumps", "Tanks"], notIncluded: ["Billing", "Staff"], symbol: "wrench.and.screwdriver" },
  { id: "ops", title: "Operator", symbol: "unknown.word" },
];

function rolesBridge() {
  return new FakeBridge().answer("Demo.Roles", { tenant: "Harbour Works", roles, minutes: 60, problem: "" });
}

describe("the role picker", () => {
  it("shows the roles with their lines, nothing current and choose buttons before a role is chosen", async () => {
    const m = await mount(rolesBridge(), <RoleChooser current={null} onDone={vi.fn()} />);
    await waitFor(() => expect(m.container.querySelectorAll("li")).toHaveLength(2));
    const cards = [...m.container.querySelectorAll("li")];
    expect(cards.map((c) => c.querySelector("h2")?.textContent)).toEqual(["Engineer", "Operator"]);
    expect(cards[0].textContent).toContain("Pumps · Tanks");
    expect(cards[0].textContent).toContain("roles.notIncluded");
    expect(cards[1].querySelectorAll("p")).toHaveLength(0);
    expect(cards[1].querySelector("svg circle")).not.toBeNull();
    expect(cards.map((c) => c.getAttribute("aria-current"))).toEqual([null, null]);
    expect(buttons(m.container).map((b) => b.textContent)).toEqual(["roles.back", "roles.choose", "roles.choose"]);
    expect(buttons(m.container)[1].getAttribute("aria-label")).toBe("roles.chooseRole");
    expect(m.container.textContent).not.toContain("roles.reconnects");
    m.unmount();
  });

  it("marks the current role and disables every button while one is chosen", async () => {
    const bridge = rolesBridge();
    const held = bridge.hold("Demo.ChooseRole");
    const onDone = vi.fn();
    const m = await mount(bridge, <RoleChooser current="eng" onDone={onDone} />);
    await waitFor(() => expect(m.container.querySelectorAll("li")).toHaveLength(2));
    const cards = [...m.container.querySelectorAll("li")];
    expect(cards[0].getAttribute("aria-current")).toBe("true");
    expect(cards[0].textContent).toContain("roles.current");
    expect(m.container.textContent).toContain("roles.reconnects");
    const switchTo = cards[1].querySelector("button")!;
    expect(switchTo.textContent).toBe("roles.switch");
    expect(switchTo.getAttribute("aria-label")).toBe("roles.switchTo");
    await act(async () => switchTo.click());
    expect(switchTo.textContent).toBe("roles.switching");
    expect(switchTo.disabled).toBe(true);
    held[0].resolve("demoRoleGone");
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe("problem.demoRoleGone"));
    expect(switchTo.disabled).toBe(false);
    expect(onDone).not.toHaveBeenCalled();
    await act(async () => switchTo.click());
    held[1].resolve("");
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(true, true));
    expect(bridge.calls.filter((c) => c.name === "Demo.ChooseRole").map((c) => c.args)).toEqual([["ops"], ["ops"]]);
    m.unmount();
  });

  it("logs a failed choice, and goes back without choosing", async () => {
    const bridge = rolesBridge().fail("Demo.ChooseRole");
    const onDone = vi.fn();
    const m = await mount(bridge, <RoleChooser current={null} onDone={onDone} />);
    await waitFor(() => expect(buttons(m.container)[1]?.textContent).toBe("roles.choose"));
    await act(async () => buttons(m.container)[1].click());
    await waitFor(() => expect(warn.mock.calls.map((c: unknown[]) => c[0])).toContain("could not choose a demo role"));
    await waitFor(() => expect(buttons(m.container)[1].disabled).toBe(false));
    await act(async () => buttons(m.container)[0].click());
    expect(onDone).toHaveBeenCalledWith(false, false);
    m.unmount();
  });

  it.each([
    ["demoTooNew", "problem.demoTooNew", false],
    ["demoRoles", "problem.demoRoles", true],
    ["cancelled", "problem.demoRoles", true],
  ])("says the roles answered %j cannot be shown, with a retry %j", async (problem, alert, retry) => {
    const bridge = new FakeBridge().answer("Demo.Roles", { tenant: "", roles: null, minutes: 0, problem });
    const m = await mount(bridge, <RoleChooser current={null} onDone={vi.fn()} />);
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe(alert));
    const again = buttons(m.container).find((b) => b.textContent === "roles.retry");
    expect(!!again).toBe(retry);
    m.unmount();
  });

  it("reads the roles again on retry, loading in between, and treats a failed call as demoRoles", async () => {
    const bridge = new FakeBridge().fail("Demo.Roles");
    const m = await mount(bridge, <RoleChooser current={null} onDone={vi.fn()} />);
    await waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe("problem.demoRoles"));
    const held = bridge.hold("Demo.Roles");
    await act(async () => buttons(m.container).find((b) => b.textContent === "roles.retry")!.click());
    expect(m.container.textContent).toContain("roles.loading");
    held[0].resolve({ tenant: "Harbour Works", roles, minutes: 60, problem: "" });
    await waitFor(() => expect(m.container.querySelectorAll("li")).toHaveLength(2));
    expect(m.container.textContent).toContain("roles.eyebrow");
    m.unmount();
  });
});

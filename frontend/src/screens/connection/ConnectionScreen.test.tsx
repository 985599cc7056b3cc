import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { disconnected, FakeBridge, workProfile } from "../../test/fakebridge";
import { mount } from "../../test/mount";
import type { Profile, Status } from "../../types";
import { ConnectionScreen, type ConnectionScreenProps } from "./ConnectionScreen";
import { connectionInputs, inputsNow } from "../../test/connection";
import { describeConnection, type ConnectionInputs } from "./describe";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

const now = inputsNow;
const home: Profile = { ...workProfile, id: "p2", name: "Home", active: false, server: "", first: false };

const describeAs = (more: Partial<ConnectionInputs>) => describeConnection(connectionInputs(more));

async function screen(props: Partial<ConnectionScreenProps> & Pick<ConnectionScreenProps, "description">) {
  const calls = {
    onAction: vi.fn(),
    onSwitchProfile: vi.fn(),
    onManageProfiles: vi.fn(),
    onUseBrowser: vi.fn(),
    onCopyLink: vi.fn(),
    onChangeRole: vi.fn(),
    onExtend: vi.fn(),
    onCancelExtend: vi.fn(),
  };
  const m = await mount(new FakeBridge(), <ConnectionScreen {...calls} {...props} />);
  return { ...m, ...calls };
}

const key = async (target: EventTarget, k: string, more: KeyboardEventInit = {}) => {
  let event!: KeyboardEvent;
  await act(async () => {
    event = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...more });
    target.dispatchEvent(event);
  });
  return event;
};

const glass = (root: Element) => root.querySelector<HTMLButtonElement>('[role="switch"]')!;
const texts = (root: Element) => [...root.querySelectorAll("h1, p")].map((p) => p.textContent);

describe("the connection screen", () => {
  it("lays out a disconnected profile and connects from the glass", async () => {
    const s = await screen({ description: describeAs({ problem: "timedOut" }) });
    expect(texts(s.container)).toEqual([
      "Disconnected",
      "https://tarnbrook.example",
      "detail.disconnected",
      "Timed out",
      "hint.connect",
    ]);
    expect(s.container.querySelector('[role="alert"]')?.textContent).toBe("Timed out");
    expect(glass(s.container).getAttribute("aria-label")).toBe("glass.connect");
    glass(s.container).click();
    expect(s.onAction).toHaveBeenCalledWith("connect");
    s.unmount();
  });

  it("starts an ended demo again from its button, with the role and a way to change it", async () => {
    const description = describeAs({ demo: { role: "Engineer", endsAt: null, minutes: 30, ended: true } });
    const s = await screen({
      description,
      demo: { role: { id: "eng", title: "Engineer", subtitle: "Keeps the site running", symbol: "nope" } },
    });
    const buttons = [...s.container.querySelectorAll("button")];
    expect(buttons.map((b) => b.textContent)).toEqual(["demo.changeRole", "demo.startAgain", ""]);
    expect(s.container.textContent).toContain("Keeps the site running");
    buttons[1].click();
    expect(s.onAction).toHaveBeenCalledWith("connect");
    buttons[0].click();
    expect(s.onChangeRole).toHaveBeenCalled();
    expect(glass(s.container).getAttribute("aria-label")).toBe("glass.startAgain");
    s.unmount();
  });

  it("offers the browser and the sign-in link after a failed Microsoft sign-in", async () => {
    const s = await screen({ description: describeAs({ problem: "microsoft" }) });
    const buttons = [...s.container.querySelectorAll("button")].filter((b) => b.getAttribute("role") !== "switch");
    expect(buttons.map((b) => b.textContent)).toEqual(["signIn.useBrowser", "signIn.copyLink"]);
    buttons[0].click();
    buttons[1].click();
    expect(s.onUseBrowser).toHaveBeenCalledTimes(1);
    expect(s.onCopyLink).toHaveBeenCalledTimes(1);
    s.unmount();
  });

  it("offers to extend a session that ends within the hour, and describes the button", async () => {
    const end = now + 30 * 60_000;
    const status = { ...disconnected, state: "connected", sessionExpiresAt: new Date(end).toISOString() } as Status;
    const s = await screen({ description: describeAs({ status, session: { end, length: 2 * 3_600_000 } }) });
    const extend = [...s.container.querySelectorAll("button")].find((b) => b.textContent === "extend.button")!;
    expect(document.getElementById(extend.getAttribute("aria-describedby")!)?.textContent).toBe("extend.hint");
    extend.click();
    expect(s.onExtend).toHaveBeenCalled();
    expect(texts(s.container)).toContain("detail.sessionEndsIn");
    s.unmount();
  });
});

describe("the screen's keys", () => {
  it("performs the glass action on Space unless it comes from a field or a modifier is held", async () => {
    const s = await screen({ description: describeAs({ status: { ...disconnected, state: "connected" } }) });
    const field = document.createElement("input");
    document.body.append(field);
    expect((await key(field, " ")).defaultPrevented).toBe(false);
    await key(document.body, " ", { ctrlKey: true });
    expect(s.onAction).not.toHaveBeenCalled();
    expect((await key(document.body, " ")).defaultPrevented).toBe(true);
    expect(s.onAction).toHaveBeenCalledWith("disconnect");
    s.unmount();
    await key(document.body, " ");
    expect(s.onAction).toHaveBeenCalledTimes(1);
  });

  it("cancels an attempt on Escape, and an extension when no attempt runs", async () => {
    const s = await screen({ description: describeAs({ activity: "starting" }) });
    await key(document.body, "Escape");
    expect(s.onAction).toHaveBeenCalledWith("cancel");
    s.unmount();
    const end = now + 30 * 60_000;
    const status = { ...disconnected, state: "connected", sessionExpiresAt: new Date(end).toISOString() } as Status;
    const busy = await screen({
      description: describeAs({ status, extending: { busy: true, failed: false } }),
    });
    await key(document.body, "Escape");
    expect(busy.onCancelExtend).toHaveBeenCalled();
    expect(busy.onAction).not.toHaveBeenCalled();
    busy.unmount();
  });

  it("ignores keys while the service is unavailable, and one another handler took", async () => {
    const s = await screen({ description: describeAs({ status: { ...disconnected, state: "serviceUnavailable" } }) });
    expect(glass(s.container).disabled).toBe(true);
    await key(document.body, " ");
    expect(s.onAction).not.toHaveBeenCalled();
    s.unmount();
    const attempt = await screen({ description: describeAs({ activity: "starting" }) });
    const taken = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    taken.preventDefault();
    await act(async () => document.body.dispatchEvent(taken));
    expect(attempt.onAction).not.toHaveBeenCalled();
    attempt.unmount();
  });
});

describe("the profile chip", () => {
  it.each([
    [[workProfile], true, "none"],
    [[workProfile, home], true, "plain"],
    [[workProfile], false, "menu"],
  ] as const)("with %j profiles and locked %j is %s", async (profiles, locked, shown) => {
    const s = await screen({ description: describeAs({}), profiles: [...profiles], active: workProfile, profilesLocked: locked });
    const chip = s.container.querySelector('[aria-haspopup="menu"]');
    const plain = [...s.container.querySelectorAll("span")].find((e) => e.textContent === "Work" && !e.closest("button"));
    expect(shown === "menu" ? !!chip : shown === "plain" ? !!plain && !chip : !plain && !chip).toBe(true);
    s.unmount();
  });

  it("opens a menu of profiles moved through by arrows, that Escape closes without cancelling", async () => {
    const s = await screen({
      description: describeAs({ activity: "starting" }),
      profiles: [workProfile, home],
      active: workProfile,
    });
    const chip = s.container.querySelector<HTMLButtonElement>('[aria-haspopup="menu"]')!;
    expect(chip.getAttribute("aria-label")).toBe("profiles.menu");
    await act(async () => chip.click());
    const menu = s.container.querySelector('[role="menu"]')!;
    expect(chip.getAttribute("aria-expanded")).toBe("true");
    expect(chip.getAttribute("aria-controls")).toBe(menu.id);
    const items = [...menu.querySelectorAll("button")];
    expect(items.map((i) => [i.getAttribute("role"), i.getAttribute("aria-checked")])).toEqual([
      ["menuitemradio", "true"],
      ["menuitemradio", "false"],
      ["menuitem", null],
    ]);
    expect(items[1].textContent).toBe("Homeprofiles.noServer");
    expect(document.activeElement).toBe(items[0]);
    await key(items[0], "ArrowUp");
    expect(document.activeElement).toBe(items[2]);
    await key(items[2], "ArrowDown");
    expect(document.activeElement).toBe(items[0]);
    await key(items[0], "Escape");
    expect(s.container.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(chip);
    expect(s.onAction).not.toHaveBeenCalled();
    s.unmount();
  });

  it("switches only to another profile, manages profiles, and closes on a press outside", async () => {
    const s = await screen({ description: describeAs({}), profiles: [workProfile, home], active: workProfile });
    const chip = s.container.querySelector<HTMLButtonElement>('[aria-haspopup="menu"]')!;
    const item = (i: number) => s.container.querySelectorAll<HTMLButtonElement>('[role="menu"] button')[i];
    await act(async () => chip.click());
    await act(async () => item(0).click());
    expect(s.container.querySelector('[role="menu"]')).toBeNull();
    expect(s.onSwitchProfile).not.toHaveBeenCalled();
    await act(async () => chip.click());
    await act(async () => item(1).click());
    expect(s.onSwitchProfile).toHaveBeenCalledWith("p2");
    await act(async () => chip.click());
    await act(async () => item(2).click());
    expect(s.onManageProfiles).toHaveBeenCalled();
    await act(async () => chip.click());
    await act(async () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(s.container.querySelector('[role="menu"]')).toBeNull();
    s.unmount();
  });
});

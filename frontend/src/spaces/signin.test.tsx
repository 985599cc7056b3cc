import { act, type ReactNode } from "react";
import { waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useApi } from "../api";
import { catalogues } from "../test/catalogue";
import { FakeBridge, workProfile } from "../test/fakebridge";
import { findSelector, mount as mountWith } from "../test/mount";
import { AddSpaceDialog, WidgetDialog } from "./dialogs";
import type { AddAnswer } from "./records";
import { signInProblem, useSpaceSignIn } from "./signin";
import { SpaceSignIn } from "./SpaceSignIn";

const mount = (bridge: FakeBridge, node: ReactNode) => mountWith(bridge, node, "en", catalogues());

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

const target = { profileId: "p1", host: "portal.example", slug: "tanks" };
const now = Date.parse("2026-01-01T10:00:00Z");

// Types into a React-controlled field the way a user does.
async function type(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function submit(form: HTMLFormElement) {
  await act(async () => form.requestSubmit());
}

function SignInPage({ onDone }: { onDone: () => void }) {
  const { signIn, sendEmail, sendCode, restart } = useSpaceSignIn(useApi(), target, onDone);
  return (
    <SpaceSignIn
      name="Tanks"
      organisation="Acme"
      state={signIn}
      suggestedEmail="ann@acme.example"
      now={now}
      onEmail={sendEmail}
      onCode={sendCode}
      onRestart={restart}
      onOpenWeb={() => {}}
    />
  );
}

const button = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

describe("space sign-in", () => {
  it("sends the e-mail, keeps letters out of the code and signs in with six digits", async () => {
    const bridge = new FakeBridge()
      .answer("Spaces.SignIn", { outcome: "sent", message: "We sent a code.", nextCodeAt: "2026-01-01T10:01:00Z" })
      .answer("Spaces.SignInCode", { outcome: "done" });
    const done = vi.fn();
    const m = await mount(bridge, <SignInPage onDone={done} />);
    const email = m.container.querySelector<HTMLInputElement>("input[name=email]")!;
    expect(email.value).toBe("ann@acme.example");
    await type(email, "  bob@acme.example ");
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(m.container.textContent).toContain("We sent a code."));
    expect(bridge.calls.at(-1)).toEqual({ name: "Spaces.SignIn", args: [target, "bob@acme.example"] });
    expect(m.container.textContent).toContain("The six-digit code sent to bob@acme.example.");
    expect(m.container.textContent).toContain("A new code can be sent at 10:01.");
    const code = m.container.querySelector<HTMLInputElement>("input[name=code]")!;
    await type(code, "12a34b5");
    expect(code.value).toBe("12345");
    expect(button(m.container, "Sign in").disabled).toBe(true);
    await type(code, "1234567");
    expect(code.value).toBe("123456");
    expect(button(m.container, "Sign in").disabled).toBe(false);
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(bridge.calls.at(-1)).toEqual({ name: "Spaces.SignInCode", args: [target, "123456"] });
    expect((await findSelector<HTMLInputElement>(m.container, "input[name=email]")).value).toBe("bob@acme.example");
  });

  it("tells a wait of under a minute and clears busy after a failed call", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = new FakeBridge().answer("Spaces.SignIn", { outcome: "wait", message: "", retryAfterSeconds: 30 });
    const m = await mount(bridge, <SignInPage onDone={() => {}} />);
    const alert = () => m.container.querySelector("[role=alert]")?.textContent;
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(alert()).toBe("Too many tries. Wait under 1 min, then try again."));
    bridge.fail("Spaces.SignIn");
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(alert()).toBe("The portal does not answer. Try again."));
    expect(warn).toHaveBeenCalledWith("could not sign in to the space", expect.anything());
    expect(button(m.container, "Send code").disabled).toBe(false);
  });

  it("asks for a new code when the portal says the code is over, and starts again on startAgain", async () => {
    const bridge = new FakeBridge()
      .answer("Spaces.SignIn", { outcome: "sent", message: "", nextCodeAt: null })
      .answer("Spaces.SignInCode", { outcome: "refused", message: "", newCode: true });
    const m = await mount(bridge, <SignInPage onDone={() => {}} />);
    await submit(m.container.querySelector("form")!);
    await type(await findSelector<HTMLInputElement>(m.container, "input[name=code]"), "111111");
    await submit(m.container.querySelector("form")!);
    await waitFor(() =>
      expect(m.container.querySelector("[role=alert]")?.textContent).toBe("That code no longer works. Ask for a new one."),
    );
    expect(button(m.container, "Send a new code")).toBeTruthy();
    await submit(m.container.querySelector("form")!);
    expect(bridge.calls.at(-1)!.name).toBe("Spaces.SignIn");
    await waitFor(() => expect(button(m.container, "Sign in")).toBeTruthy());
    bridge.answer("Spaces.SignInCode", { outcome: "startAgain", message: "" });
    await type(m.container.querySelector<HTMLInputElement>("input[name=code]")!, "222222");
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(m.container.textContent).toContain("The sign-in took too long. Start again."));
    expect(m.container.querySelector("input[name=email]")).not.toBeNull();
  });

  it("drops an answer that arrives after the page went", async () => {
    const bridge = new FakeBridge();
    const held = bridge.hold("Spaces.SignIn");
    const done = vi.fn();
    const m = await mount(bridge, <SignInPage onDone={done} />);
    await submit(m.container.querySelector("form")!);
    m.unmount();
    await act(async () => held[0].resolve({ outcome: "accessEnded", message: "gone", endedAt: "" }));
    expect(done).not.toHaveBeenCalled();
  });

  it.each([
    ["sent", "email", null],
    ["invalid", "email", "invalidEmail"],
    ["invalid", "code", "invalidCode"],
    ["oldPortal", "email", "oldPortal"],
    ["teapot", "code", "unreachable"],
  ] as const)("signInProblem(%s, %s) is %s", (outcome, step, want) => {
    expect(signInProblem(outcome, step)).toBe(want);
  });
});

describe("add a space", () => {
  const profiles = [
    workProfile,
    { ...workProfile, id: "p2", name: "Home", server: "https://home.example", active: false },
    { ...workProfile, id: "p3", name: "Other", server: "https://other.example", active: false },
  ];

  it("asks which profile, keeps confirm off until one is chosen and hands the added space on", async () => {
    const answers: AddAnswer[] = [
      { outcome: "ask", host: "portal.example", profiles: ["p2", "p1"] },
      { outcome: "added", space: target },
    ];
    const submitted: [string, string][] = [];
    const added = vi.fn();
    const m = await mount(
      new FakeBridge(),
      <AddSpaceDialog
        profiles={profiles}
        initialText=""
        initialAnswer={null}
        onSubmit={async (text, id) => {
          submitted.push([text, id]);
          return answers.shift()!;
        }}
        onAdded={added}
        onClose={() => {}}
      />,
    );
    await type(m.container.querySelector<HTMLInputElement>("input[name=space]")!, "https://portal.example/tanks");
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(m.container.querySelector("h2")?.textContent).toBe("Which profile reaches portal.example?"));
    const radios = [...m.container.querySelectorAll<HTMLInputElement>("input[name=profile]")];
    expect(radios.map((r) => r.value)).toEqual(["p1", "p2"]);
    expect(button(m.container, "Open").disabled).toBe(true);
    await act(async () => radios[1].click());
    expect(button(m.container, "Open").disabled).toBe(false);
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(added).toHaveBeenCalledWith({ outcome: "added", space: target }));
    expect(submitted).toEqual([
      ["https://portal.example/tanks", ""],
      ["https://portal.example/tanks", "p2"],
    ]);
  });

  // The words follow the choices the dialog shows: a profile the page does
  // not list is not one of them.
  const many = [
    ...profiles,
    { ...workProfile, id: "p4", name: "Four", server: "https://four.example", active: false },
    { ...workProfile, id: "p5", name: "Five", server: "https://five.example", active: false },
  ];
  const asked: [string, string[], string][] = [
    ["en", ["p2", "gone"], "one"],
    ["en", ["p2", "p1"], "other"],
    ["es", ["p3"], "one"],
    ["es", ["p1", "p2", "p3"], "other"],
    ["pl", ["gone", "p1"], "one"],
    ["pl", ["p1", "p2"], "few"],
    ["pl", ["p1", "p2", "p3", "p4", "p5"], "many"],
  ];
  it.each(asked)("in %s, with the profiles %j to choose from, asks in the %s form", async (language, ids, form) => {
    const m = await mountWith(
      new FakeBridge(),
      <AddSpaceDialog
        profiles={many}
        initialText="https://portal.example/tanks"
        initialAnswer={{ outcome: "ask", host: "portal.example", profiles: ids }}
        onSubmit={() => new Promise(() => {})}
        onAdded={() => {}}
        onClose={() => {}}
      />,
      language,
      catalogues(),
    );
    const add = (catalogues()[language].translation as { spaces: { add: Record<string, string> } }).spaces.add;
    const choices = m.container.querySelectorAll("input[name=profile]").length;
    expect(choices).toBe(ids.filter((id) => id !== "gone").length);
    expect(m.container.querySelector("h2")?.textContent).toBe(add[`which_${form}`].replace("{{host}}", "portal.example"));
    expect(m.container.querySelector("form p")?.textContent).toBe(add[`whichHelp_${form}`]);
    if (choices === 1) expect(add.whichHelp_one).not.toBe(add.whichHelp_other);
  });

  it("shows a refusal until the text changes, and leaves the dialog as it was after a failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let answer: Promise<AddAnswer> = Promise.resolve({ outcome: "notHttps" });
    const m = await mount(
      new FakeBridge(),
      <AddSpaceDialog profiles={profiles} initialText="http://x/y" initialAnswer={null} onSubmit={() => answer} onAdded={() => {}} onClose={() => {}} />,
    );
    const alert = () => m.container.querySelector("[role=alert]")?.textContent;
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(alert()).toBe("A space address starts with https://."));
    await type(m.container.querySelector<HTMLInputElement>("input[name=space]")!, "https://x/y");
    expect(m.container.querySelector("[role=alert]")).toBeNull();
    answer = Promise.reject(new Error("gone"));
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(warn).toHaveBeenCalledWith("could not open the space", expect.anything()));
    await waitFor(() => expect(button(m.container, "Open").disabled).toBe(false));
    answer = Promise.resolve({ outcome: "surprise" });
    await submit(m.container.querySelector("form")!);
    await waitFor(() => expect(alert()).toBe("The space could not be added. Try again."));
  });

  it("drops the answer of a dialog closed while it waited", async () => {
    let resolve: (a: AddAnswer) => void = () => {};
    const added = vi.fn();
    const m = await mount(
      new FakeBridge(),
      <AddSpaceDialog
        profiles={profiles}
        initialText="https://portal.example/tanks"
        initialAnswer={null}
        onSubmit={() => new Promise((r) => (resolve = r))}
        onAdded={added}
        onClose={() => {}}
      />,
    );
    await submit(m.container.querySelector("form")!);
    await act(async () => button(m.container, "Cancel").click());
    await act(async () => resolve({ outcome: "added", space: target }));
    expect(added).not.toHaveBeenCalled();
  });

  describe("the widget dialog", () => {
    afterEach(() => {
      document.documentElement.className = "";
    });

    const gallery = ["step1", "step2", "step3", "step4"].map((k) => `spaces.widget.${k}`);
    const widgetProgram = ["linuxStep1", "linuxStep2", "linuxStep3"].map((k) => `spaces.widget.${k}`);
    // The steps are those of the desktop at hand: macOS's widget gallery, or
    // on Linux the widget program's space widget; never the other's.
    const cases: [string, string, string[], string[]][] = [
      ["platform-darwin", "en", gallery, widgetProgram],
      ["platform-linux", "en", widgetProgram, gallery],
      ["platform-linux", "es", widgetProgram, gallery],
      ["platform-linux", "pl", widgetProgram, gallery],
    ];
    it.each(cases)("on a page marked %s, in %s, lists its desktop's steps", async (mark, language, shown, other) => {
      document.documentElement.className = mark;
      const closed = vi.fn();
      const m = await mountWith(
        new FakeBridge(),
        <WidgetDialog name="Tanks" organisation="Acme" onClose={closed} />,
        language,
        catalogues(),
      );
      const words = (keys: string[]) => keys.map((key) => m.i18n.t(key, { name: "Tanks" }));
      const items = [...m.container.querySelectorAll("ol li")].map((li) => li.textContent);
      expect(items).toEqual(words(shown));
      for (const step of words(other)) expect(m.container.textContent).not.toContain(step);
      expect(items.join(" ")).toContain("Tanks");
      await act(async () => button(m.container, m.i18n.t("spaces.widget.done")).click());
      expect(closed).toHaveBeenCalled();
    });
  });
});

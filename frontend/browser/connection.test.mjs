// The connection screen, first run and the role picker in Chromium, with a
// fake bridge whose calls the tests answer as the program would. The page
// renews its clock every 15 s, so session ends are set half a minute past a
// whole minute: the line reads the same whichever clock reading it uses.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { held, openPage, pageSuite, startAnswers, text } from "./harness.mjs";

const dist = process.env.TB_PAGE_DIST;
if (!dist) throw new Error("TB_PAGE_DIST names the built page's folder");

const en = (key) => text("en", key);
const status = (state, more = {}) => ({
  state,
  serviceVersion: "0.81.4",
  server: "https://tarnbrook.example",
  serverReachable: true,
  address: "",
  ...more,
});
const inMinutes = (m) => new Date(Date.now() + m * 60_000).toISOString();

const calls = (page, name) =>
  page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
const emit = (page, name, detail) => page.evaluate(([n, d]) => window.__emit(n, d), [name, detail]);
const settle = (page, name, value) => page.evaluate(([n, v]) => window.__settle(n, v), [name, value]);
const answer = (page, name, value) => page.evaluate(([n, v]) => window.__answer(n, v), [name, value]);
const calledOnce = (page, name) =>
  page.waitForFunction((n) => window.__bridgeCalls.some((c) => c.name === n), name);
const headline = (page, key) => page.locator("h1", { hasText: en(key) }).waitFor();

describe("the connection screen in Chromium", () => {
  const suite = pageSuite(dist);

  const open = (answers = {}, options = {}) =>
    openPage(suite.browser, suite.server.url, { ...startAnswers, ...answers }, options);

  it("extends a session ending within the hour, and stops an extension by Escape", async () => {
    const expiry = inMinutes(30);
    const { page, context } = await open({
      "Connection.Status": status("connected", { sessionExpiresAt: expiry }),
      "Connection.ExtendSession": held,
      "Connection.CancelExtend": null,
    });
    const extend = page.getByRole("button", { name: en("extend.button") });
    await extend.click();
    const busy = page.getByRole("button", { name: en("extend.busy") });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    await page.keyboard.press("Escape");
    await calledOnce(page, "Connection.CancelExtend");
    await settle(page, "Connection.ExtendSession", { outcome: "cancelled" });
    await extend.waitFor();
    await extend.click();
    const later = inMinutes(8 * 60 + 30.5);
    await settle(page, "Connection.ExtendSession", { outcome: "extended", sessionExpiresAt: later });
    await emit(page, "tarnbrook:status", status("connected", { sessionExpiresAt: later }));
    await page.getByText(en("detail.sessionEndsIn").replace("{{time}}", "8 h 30 min")).waitFor();
    assert.equal(await extend.count(), 0);
    assert.equal(await page.getByRole("alert").count(), 0);
    await context.close();
  });

  it("shows the still glass with bolts 0, 6 and 7 lit under reduced motion", async () => {
    const { page, context } = await open({ "Connection.Activity": "starting" });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await headline(page, "status.connecting");
    const lit = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('[role="switch"] circle[r="1.75"]')].map((c) => c.getAttribute("fill-opacity")),
      );
    await page.waitForFunction(() => document.querySelector('[role="switch"] circle[r="1.75"]')?.getAttribute("fill-opacity") === "1.00");
    assert.deepEqual(await lit(), ["1.00", "0.00", "0.00", "0.00", "0.00", "0.00", "1.00", "1.00"]);
    await context.close();
  });
});

describe("first run in Chromium", () => {
  const suite = pageSuite(dist);

  const demoProfile = { id: "d1", name: "Demo", active: true, server: "", email: "", demo: true, first: false };
  const roles = {
    tenant: "Harbour Works",
    minutes: 60,
    problem: "",
    roles: [
      { id: "eng", title: "Site engineer", subtitle: "Pumps and tanks", summary: "", sees: ["Pumps"], notIncluded: [], symbol: "wrench.and.screwdriver" },
      { id: "ops", title: "Operator", subtitle: "", summary: "", sees: [], notIncluded: [], symbol: "gauge" },
    ],
  };
  const demoState = { profileId: "d1", active: true, role: null, endsAt: null, minutes: 60, ended: false };

  it("goes into the demo with a chosen role and connects", async () => {
    const { page, context, problems } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Profiles.List": { profiles: [demoProfile], problem: "" },
      "Demo.State": demoState,
      "Demo.Roles": roles,
      "Demo.ChooseRole": "",
      "Connection.Connect": held,
    });
    await headline(page, "firstRun.title");
    await page.getByRole("button", { name: en("firstRun.tryDemo") }).click();
    await headline(page, "roles.title");
    await page.getByText(en("roles.eyebrow").replace("{{tenant}}", "Harbour Works")).waitFor();
    await answer(page, "Demo.State", { ...demoState, role: { id: "ops", title: "Operator", symbol: "gauge" } });
    await page.getByRole("button", { name: en("roles.chooseRole").replace("{{role}}", "Operator") }).click();
    await calledOnce(page, "Connection.Connect");
    assert.deepEqual(await calls(page, "Demo.ChooseRole"), [["ops"]]);
    await emit(page, "tarnbrook:demo");
    await emit(page, "tarnbrook:activity", "starting");
    await headline(page, "status.connecting");
    await page.getByText("Operator", { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: en("demo.changeRole") }).count(), 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("adds a profile for the server typed and connects to it", async () => {
    const bare = { ...startAnswers["Profiles.List"].profiles[0], server: "" };
    const { page, context } = await openPage(suite.browser, suite.server.url, {
      ...startAnswers,
      "Profiles.List": { profiles: [bare], problem: "" },
      "Profiles.Add": held,
      "Connection.Connect": held,
    });
    await headline(page, "firstRun.title");
    await page.getByRole("button", { name: en("firstRun.connect") }).click();
    const field = page.getByRole("textbox", { name: en("firstRun.serverLabel") });
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "INPUT");
    await field.fill("not a server");
    await page.keyboard.press("Enter");
    await settle(page, "Profiles.Add", "invalidServer");
    await page.getByRole("alert").filter({ hasText: en("problem.invalidServer") }).waitFor();
    assert.equal(await field.inputValue(), "not a server");
    await field.fill("acme.example");
    await page.getByRole("button", { name: en("firstRun.continue") }).click();
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.name === "Profiles.Add").length === 2);
    await answer(page, "Profiles.List", { profiles: [{ ...bare, server: "https://acme.example" }], problem: "" });
    await settle(page, "Profiles.Add", "");
    await calledOnce(page, "Connection.Connect");
    assert.deepEqual(await calls(page, "Profiles.Add"), [["", "not a server"], ["", "acme.example"]]);
    await emit(page, "tarnbrook:profiles");
    await headline(page, "status.disconnected");
    await context.close();
  });
});

// The built page in Chromium against the program's real services: the test
// host builds the program's core against the development service (and the
// development portal) and serves the page with a bridge over loopback HTTP.
// What the page shows here comes from the services as the program runs them;
// the fake-bridge suites keep the states these doubles cannot produce.
import assert from "node:assert/strict";
import { readFile, realpath } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { doubles, missing, openReal, programs } from "./doubles.mjs";
import { launch, text } from "./harness.mjs";

const build = process.env.TB_BUILD;
const absent = missing(build);
if (absent) console.log(`# the page against the real services is skipped: ${absent}`);

const en = (key, values = {}) => text("en", key).replace(/\{\{(\w+)\}\}/g, (_, name) => values[name] ?? "");
const pl = (key) => text("pl", key);
const headline = (page, words) => page.locator("h1", { hasText: words }).waitFor();
const glass = (page) => page.getByRole("switch");
// A card's figure, the portal's number with its unit written once after it.
const figure = async (card, number, unit) => {
  const value = card.locator("dd").filter({ hasText: number }).first();
  await value.waitFor();
  assert.match(await value.innerText(), new RegExp(`^${number}\\s*${unit.replace("/", "\\/")}$`));
};
// The sample dashboard once its panels are shown: the inflow reads 1,240 L/h
// and no unit is written twice in a row.
const dashboardUnits = async (page) => {
  await page.locator("main").getByText("Pump A", { exact: true }).waitFor();
  const shown = await page.locator("main").innerText();
  assert.match(shown, /1,240\s*L\/h/);
  assert.doesNotMatch(shown, /(%|L\/h|°C|\bL)\s*\1(?![\w/])/);
};

describe("the page against the real services", { skip: absent ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  // Each test has its own service, portal and host, so that nothing one
  // stores is seen by the next.
  const run = (name, body, options = {}) =>
    it(name, async () => {
      const d = await doubles(build, options);
      try {
        await body(d);
      } catch (e) {
        if (d.host.errors.length) e.message += `\nthe test host said:\n${d.host.errors.join("\n")}`;
        throw e;
      } finally {
        await d.stop();
      }
    });

  run("shows the service's status, connects by Space through its sign-in, and disconnects", async ({ service, host }) => {
    // Half a minute past a whole minute: the page's clock reads the same
    // line whichever moment of the test it renews on.
    service.send(`expiry ${(8 * 60 + 30) * 60 + 30}`);
    const { page, context, problems } = await openReal(browser, host);
    await headline(page, en("status.disconnected"));
    assert.equal(await glass(page).getAttribute("aria-checked"), "false");
    assert.equal(await glass(page).getAttribute("aria-label"), en("glass.connect"));
    await page.getByText("manage.example.test").first().waitFor();

    await glass(page).focus();
    await page.keyboard.press("Space");
    // The service asks for a sign-in in the browser; the program opens it.
    assert.equal(await host.opened(), "https://login.example.test/device?user_code=WXYZ-2468");
    await headline(page, en("status.connecting"));
    await page.getByText(en("detail.signingIn")).waitFor();
    assert.equal(await glass(page).getAttribute("aria-checked"), "mixed");
    assert.equal(await glass(page).getAttribute("aria-label"), en("glass.cancel"));
    service.send("signin ann@example.test");
    await headline(page, en("status.connected"));
    assert.equal(await glass(page).getAttribute("aria-checked"), "true");
    await page.getByText(en("detail.sessionEndsIn", { time: "8 h 30 min" })).waitFor();
    await service.call("Up");

    await glass(page).click();
    await headline(page, en("status.disconnected"));
    await service.call("Down");
    assert.deepEqual(problems, []);
    await context.close();
  });

  run("cancels a sign-in by Escape, and the service is left disconnected", async ({ service, host }) => {
    const { page, context, problems } = await openReal(browser, host);
    await headline(page, en("status.disconnected"));
    await glass(page).click();
    await host.opened();
    await page.getByText(en("detail.signingIn")).waitFor();
    await page.keyboard.press("Escape");
    await headline(page, en("status.disconnected"));
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal((await service.call("WaitSSOLogin")).cancelled, true);
    assert.deepEqual(service.calls("Up"), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  run("starts in the language resolved from the browser's languages", async ({ host }) => {
    const { page, context, problems } = await openReal(browser, host, { locale: "pl-PL" });
    await headline(page, pl("status.disconnected"));
    assert.equal(await page.getAttribute("html", "lang"), "pl");
    assert.equal(await page.locator("nav").getAttribute("aria-label"), pl("sections.label"));
    assert.deepEqual(problems, []);
    await context.close();
  });

  // The page opened at the settings' main page.
  const settings = async (host) => {
    const opened = await openReal(browser, host);
    await opened.page.getByRole("button", { name: en("sections.settings") }).click();
    await opened.page.getByRole("heading", { name: en("settings.title") }).waitFor();
    return opened;
  };
  const row = (page, title) => page.getByRole("button").filter({ hasText: title }).first();

  run("changes the language, stores it, and the whole window follows, then and on the next start", async ({ host }) => {
    const { page, context, problems } = await settings(host);
    await row(page, en("settings.language")).click();
    await page.locator("label").filter({ hasText: "Polski" }).click();
    await page.getByRole("heading", { level: 1, name: pl("settings.language") }).waitFor();
    assert.equal(await page.getAttribute("html", "lang"), "pl");
    assert.equal(await page.locator("nav").getAttribute("aria-label"), pl("sections.label"));
    const stored = JSON.parse(await readFile(join(host.folder, "config/tarnbrook/desktop-preferences.json"), "utf8"));
    assert.equal(stored.language, "pl");
    await page.getByRole("main").getByRole("button", { name: pl("settings.back") }).click();
    await row(page, pl("settings.language")).filter({ hasText: "Polski" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();

    const again = await openReal(browser, host, { locale: "en-GB" });
    await headline(again.page, pl("status.disconnected"));
    await again.context.close();
  });

  run("changes the units, and the example and the main page show them at once", async ({ host }) => {
    const { page, context, problems } = await settings(host);
    await row(page, en("settings.units")).click();
    await page.getByText("138.1 ± 26.9 °C").first().waitFor();
    await page.locator("label").filter({ hasText: en("units.system.us") }).click();
    await page.getByText("280.6 ± 48.4 °F").waitFor();
    assert.equal(await page.getByRole("radio", { name: "°F", exact: true }).isChecked(), true);
    await page.getByRole("main").getByRole("button", { name: en("settings.back") }).click();
    await row(page, en("settings.units")).filter({ hasText: en("units.system.us") }).waitFor();
    const stored = JSON.parse(await readFile(join(host.folder, "config/tarnbrook/desktop-preferences.json"), "utf8"));
    assert.equal(stored.units?.system, "us");
    assert.deepEqual(problems, []);
    await context.close();
  });

  run("changes the profile's server in the service and shows it on the main page", async ({ service, host }) => {
    const { page, context, problems } = await settings(host);
    await row(page, en("settings.changeServer")).click();
    const field = page.getByLabel(en("serverPage.label"));
    assert.equal(await field.inputValue(), "manage.example.test");
    await field.fill("new.example");
    await page.getByRole("button", { name: en("serverPage.save") }).click();
    await page.getByRole("heading", { name: en("settings.title") }).waitFor();
    await row(page, en("settings.changeServer")).filter({ hasText: "new.example" }).waitFor();
    await service.call("SetConfig");
    assert.deepEqual(problems, []);
    await context.close();
  });

  run("copies the service's sign-in link to the clipboard, and starts at login once asked", async ({ host }) => {
    const { page, context, problems } = await settings(host);
    // Not the sign-out button, whose help text names the sign-in too.
    await row(page, new RegExp(`^${en("settings.signIn")}`)).click();
    await page.getByRole("button", { name: en("signInPage.copyLink") }).click();
    await page.getByRole("status").filter({ hasText: en("signInPage.copied") }).waitFor();
    assert.equal(await host.copied(), "https://login.example.test/device?user_code=WXYZ-2468");
    await page.getByRole("main").getByRole("button", { name: en("settings.back") }).click();

    const atLogin = page.getByRole("switch", { name: en("settings.openAtLogin") });
    assert.equal(await atLogin.isChecked(), false);
    await atLogin.click();
    // Checked once the service has answered and the page has read it again.
    await page.locator("label").filter({ hasText: en("settings.openAtLogin") }).getByText(en("settings.on")).waitFor();
    assert.equal(await atLogin.isChecked(), true);
    const entry = await readFile(join(host.folder, "config/autostart/app.tarnbrook.desktop.desktop"), "utf8");
    // The entry starts the very program that wrote it, here the test host, by its own path.
    const exec = entry.match(/^Exec=(.*)$/m)?.[1] ?? "";
    assert.ok(exec.includes(await realpath(programs(build).host)), `Exec=${exec}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  // Waits until the row of the named profile carries the in-use mark.
  const inUse = (page, name) =>
    page.waitForFunction(
      ([name, mark]) =>
        [...document.querySelectorAll("main span")].some(
          (el) => el.textContent === mark && el.closest("div")?.textContent?.startsWith(name),
        ),
      [name, en("profiles.inUse")],
    );

  run("lists the service's profiles, adds one, which is then in use, and switches back", async ({ service, host }) => {
    const { page, context, problems } = await settings(host);
    await row(page, en("settings.profiles")).click();
    await inUse(page, "default");
    await page.getByText("Demo").first().waitFor();
    await page.getByRole("button", { name: en("profilesPage.add") }).click();
    await page.getByLabel(en("profilesPage.server")).fill("lab.example");
    await page.getByLabel(en("profilesPage.name")).fill("Lab");
    await page.getByRole("button", { name: en("profilesPage.save") }).click();
    await inUse(page, "Lab");
    await service.call("AddProfile", (c) => c.request.profileName === "Lab");
    await page.getByRole("button", { name: en("profilesPage.use") }).first().click();
    await inUse(page, "default");
    await service.call("SwitchProfile", (c) => c.request.profileName === "default");
    assert.deepEqual(problems, []);
    await context.close();
  });

  run(
    "adds a space of the development portal, signs in with the e-mailed code and shows its live figures",
    async ({ service, host, portal }) => {
      const { page, context, problems } = await openReal(browser, host);
      service.send("status Connected");
      await headline(page, en("status.connected"));
      await page.getByRole("button", { name: en("sections.spaces") }).click();
      await page.getByRole("heading", { name: en("spaces.empty.title") }).waitFor();

      await page.getByRole("button", { name: en("spaces.add.open") }).click();
      const dialog = page.getByRole("dialog", { name: en("spaces.add.title") });
      const address = `portal.tarnbrook.test:${portal.port}`;
      await dialog.getByLabel(en("spaces.add.label")).fill(`https://${address}/north-tank-farm`);
      await dialog.getByRole("button", { name: en("spaces.add.confirm") }).click();
      // The service has two profiles: the page asks which one reaches it.
      const which = page.getByRole("dialog", { name: en("spaces.add.which_other", { host: address }) });
      await which.getByText("default", { exact: true }).click();
      await which.getByRole("button", { name: en("spaces.add.confirm") }).click();
      await which.waitFor({ state: "detached" });

      // The space asks for a session before it shows anything, its name
      // included: until then the page names it by its address.
      const signIn = page.getByRole("heading", { name: en("spaces.signIn.title", { name: "north-tank-farm" }) });
      await signIn.waitFor();
      await page.getByLabel(en("spaces.signIn.email")).fill("ann@harlow.example");
      await page.getByRole("button", { name: en("spaces.signIn.send") }).click();
      await page.getByText("We sent a six-digit code to your e-mail address.").waitFor();
      // A wrong code: the portal refuses it in its own words, and the code
      // can be typed again.
      const code = page.getByLabel(en("spaces.signIn.code"), { exact: true });
      await code.fill("654321");
      await page.getByRole("button", { name: en("spaces.signIn.finish") }).click();
      await page.getByRole("alert").filter({ hasText: "That code is not right" }).waitFor();
      await code.fill("123456");
      await page.getByRole("button", { name: en("spaces.signIn.finish") }).click();

      await signIn.waitFor({ state: "detached" });
      // The portal's dashboard, read with the session the code gave; the
      // page as the program marks it offers the space as a widget.
      await page.locator("main").getByText("Tank 3 level").first().waitFor();
      await page.locator("main").getByRole("button", { name: en("spaces.widget.add") }).waitFor();
      await dashboardUnits(page);
      await page.locator("main").getByRole("button", { name: en("spaces.page.back") }).click();
      const card = page.getByRole("button", { name: /North tank farm/ });
      // The sample's fixed figures, as the page formats the portal's readings.
      await figure(card, "1,240", "L/h");
      const stored = JSON.parse(await readFile(join(host.folder, "config/tarnbrook/desktop-spaces.json"), "utf8"));
      assert.match(JSON.stringify(stored), new RegExp(`${address}.*north-tank-farm`));
      assert.deepEqual(problems, []);
      await context.close();
    },
    { portal: true },
  );

  run(
    "tries the demo from the first run as a role of the portal's document, sees its space, then switches role",
    async ({ service, host, portal }) => {
      const { page, context, problems } = await openReal(browser, host);
      await headline(page, en("firstRun.title"));
      await page.getByRole("button", { name: new RegExp(`^${en("firstRun.tryDemo")}`) }).click();

      // The roles as the demo organisation's document names them.
      await page.getByRole("heading", { level: 1, name: en("roles.title") }).waitFor();
      await page.getByText(en("roles.eyebrow", { tenant: "North Basin Energy" })).waitFor();
      await page.getByRole("heading", { level: 2, name: "Fuel supplier" }).waitFor();
      await page.getByRole("button", { name: en("roles.chooseRole", { role: "Site operator" }) }).click();

      // The computer registers with the role's setup key (the service logs
      // it redacted) on the demo profile, and the connection comes up there.
      const login = await service.call("Login", (c) => c.request.setupKey !== undefined);
      assert.equal(login.request.setupKey, "[redacted]");
      const demo = (await service.call("SwitchProfile")).request.profileName;
      assert.equal(login.request.profileName, demo);
      await headline(page, en("status.connected"));
      await service.call("Up");
      const config = await service.call("SetConfig", (c) => c.request.profileName === demo);
      const demoHost = new URL(config.request.managementUrl).hostname;

      // The role's space opens of itself, read with the demo session that
      // its key gave at the portal.
      await page.getByRole("button", { name: en("sections.spaces") }).click();
      await page.locator("main").getByText("Tank 3 level").first().waitFor();
      await page.locator("main").getByRole("button", { name: en("spaces.page.back") }).click();
      const card = page.getByRole("button", { name: /North tank farm/ });
      await figure(card, "1,240", "L/h");
      const spaces = async () =>
        JSON.stringify(JSON.parse(await readFile(join(host.folder, "config/tarnbrook/desktop-spaces.json"), "utf8")));
      assert.match(await spaces(), /portal\.tarnbrook\.test.*north-tank-farm.*operator/);
      assert.ok(portal.requests.includes(`GET ${demoHost} /.well-known/tarnbrook-demo.json`));
      // Reads side by side may each open one before the first is kept.
      const sessions = portal.requests.filter((r) => r.endsWith("/demo-session"));
      assert.ok(sessions.length > 0);
      for (const r of sessions) {
        assert.equal(r, "POST portal.tarnbrook.test /api/native/v1/spaces/north-tank-farm/demo-session");
      }

      // A role whose space is still being prepared: the computer registers
      // anew as that role's device, and the first role's space is forgotten.
      await page.getByRole("button", { name: en("sections.connection") }).click();
      await page.getByRole("button", { name: en("demo.changeRole") }).click();
      await page.getByText(en("roles.current")).waitFor();
      await page.getByRole("button", { name: en("roles.switchTo", { role: "Fuel supplier" }) }).click();
      await service.call("Logout", (c) => c.request.profileName === demo);
      const second = (method, which) => {
        let seen = 0;
        return service.call(method, (c) => which(c) && ++seen === 2);
      };
      const again = await second("Login", (c) => c.request.setupKey !== undefined);
      assert.equal(again.request.profileName, demo);
      await second("Up", () => true);
      await headline(page, en("status.connected"));
      await page.getByRole("button", { name: en("sections.spaces") }).click();
      await page.locator("main").getByText(en("spaces.demo.preparing")).waitFor();
      await page.locator("main").getByText("Fuel supplier").waitFor();
      assert.doesNotMatch(await spaces(), /north-tank-farm/);
      assert.deepEqual(problems, []);
      await context.close();
    },
    { portal: true, proxy: true, server: null },
  );
});

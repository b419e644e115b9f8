// The built page in a real browser engine (Debian's Chromium) with a fake bridge: what the
// player sees, how it is laid out and styled, and what the page sends. Screenshots are kept
// under tests/artifacts/page/.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";

import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

const here = import.meta.dirname;
const dist = resolve(here, "../../.test-dist");
const artifacts = resolve(here, "../../../tests/artifacts/page");
const origin = "http://launcher.test";
const bridge = readFileSync(join(here, "fake-bridge.js"), "utf8");
const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

let profile: string;
let context: BrowserContext;

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true });
  profile = mkdtempSync(join(tmpdir(), "talvenor-page-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
    viewport: { width: 920, height: 640 },
  });
  // The page is served from the build output, the way the asset table serves it: exact paths.
  // It makes no request of its own elsewhere; any such request is refused and counted.
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) {
      strayRequests.push(url.href);
      await route.abort();
      return;
    }
    try {
      const body = readFileSync(join(dist, url.pathname === "/" ? "index.html" : url.pathname));
      await route.fulfill({ status: 200, body, contentType: types[extname(url.pathname)] ?? "application/octet-stream" });
    } catch {
      strayRequests.push(url.href);
      await route.fulfill({ status: 404, body: "" });
    }
  });
});

// Every page a test opened is checked when the test ends: no script error, no request beyond
// the page's own files and no command that the test's scenario does not name.
const opened: Page[] = [];
const strayRequests: string[] = [];
const problems = new WeakMap<Page, string[]>();

afterEach(async () => {
  const pages = opened.splice(0);
  const stray = strayRequests.splice(0);
  const found: string[] = [...stray.map((url) => `request: ${url}`)];
  for (const page of pages) {
    found.push(...(problems.get(page) ?? []));
    if (!page.isClosed()) {
      const unexpected = await page.evaluate(() => (window as unknown as { __FAKE__: { unexpected: string[] } }).__FAKE__.unexpected);
      found.push(...unexpected.map((cmd) => `command: ${cmd}`));
      await page.close();
    }
  }
  expect(found).toEqual([]);
});

afterAll(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
});

type Scenario = Record<string, unknown>;

const installation = (over: object = {}) => ({
  installed_version: null,
  game_installed: false,
  install_path: "/home/pilot/.local/share/com.talvenor.launcher/simulators/next",
  ...over,
});
const signedIn = (email: string, next: object = installation()) => ({
  email,
  accounts: [
    { email, remember: true, active: true, ready: true },
    { email: "wingman@example.com", remember: false, active: false, ready: false },
  ],
  installations: { classic: installation(), next },
});
const signedOut = (emails: string[]) => ({
  email: null,
  accounts: emails.map((email, index) => ({ email, remember: true, active: false, ready: index === 0 })),
  installations: { classic: installation(), next: installation() },
});
const manifest = { simulator: "next", version: "2.1.0", downloadUrl: "https://x/p.zip", sizeBytes: 1181116006 };
const pilot = { callsign: "Kestrel", simSeconds: 5400, qualified: true, url: "https://talvenor.com/pilots/kestrel" };

async function open(
  scenario: Scenario,
  options: { width?: number; height?: number; reducedMotion?: "reduce" | "no-preference" } = {},
): Promise<Page> {
  const page = await context.newPage();
  await page.setViewportSize({ width: options.width ?? 920, height: options.height ?? 640 });
  await page.emulateMedia({ reducedMotion: options.reducedMotion ?? "no-preference" });
  await page.addInitScript(`window.__SCENARIO__ = ${JSON.stringify({ "plugin:updater|check": null, ...scenario })};`);
  await page.addInitScript(bridge);
  const found: string[] = [];
  problems.set(page, found);
  opened.push(page);
  page.on("pageerror", (error) => found.push(`script error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") found.push(`console: ${message.text()}`);
  });
  await page.goto(`${origin}/index.html`);
  return page;
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(artifacts, `${name}.png`) });
// What every page load asks first, and then when someone is signed in.
// The two listens: install-progress and install-ended.
const startUp = ["plugin:updater|check", "plugin:event|listen", "plugin:event|listen", "auth_state"];
const signedInStartUp = [...startUp, "get_manifest", "get_pilot_record"];
const sent = (page: Page) =>
  page.evaluate(() => (window as unknown as { __FAKE__: { calls: { cmd: string }[] } }).__FAKE__.calls.map((call) => call.cmd));
const calls = (page: Page, cmd: string) =>
  page.evaluate((name) => (window as unknown as { __FAKE__: { calls: { cmd: string; args: unknown }[] } }).__FAKE__.calls
    .filter((call) => call.cmd === name)
    .map((call) => call.args), cmd);
const style = (page: Page, selector: string, property: string) =>
  page.locator(selector).first().evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);

describe("the build output", () => {
  it("has the entry document, the page icon and the four assets", () => {
    expect(readdirSync(dist).sort()).toEqual(["assets", "favicon.svg", "index.html"]);
    const assets = readdirSync(join(dist, "assets")).sort();
    expect(assets).toHaveLength(4);
    // Sorted once the hashes are out of the names: their order depends on the content.
    expect(assets.map((name) => name.replace(/-[A-Za-z0-9_-]{8}\./, "-X.")).sort()).toEqual([
      "index-X.css",
      "index-X.js",
      "talvenor-logo-X.png",
      "talvenor-mark-X.png",
    ]);
    const html = readFileSync(join(dist, "index.html"), "utf8");
    const script = assets.find((name) => name.endsWith(".js"));
    const sheet = assets.find((name) => name.endsWith(".css"));
    const head = html.slice(html.indexOf("<head>") + 6, html.indexOf("</head>")).trim().split(/\n\s*/);
    expect(head).toEqual([
      '<meta charset="UTF-8" />',
      '<link rel="icon" type="image/svg+xml" href="/favicon.svg" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      "<title>LarkSpire Launcher</title>",
      `<script type="module" crossorigin src="/assets/${script}"></script>`,
      `<link rel="stylesheet" crossorigin href="/assets/${sheet}">`,
    ]);
    expect(html.startsWith("<!doctype html>\n<html lang=\"en\">")).toBe(true);
    expect(html).toContain('<body>\n    <div id="root"></div>\n  </body>');
  });

  it("ships images of the stated sizes", () => {
    const size = (prefix: string) => {
      const name = readdirSync(join(dist, "assets")).find((file) => file.startsWith(prefix))!;
      const png = readFileSync(join(dist, "assets", name));
      return [png.readUInt32BE(16), png.readUInt32BE(20), png[25]];
    };
    expect(size("talvenor-logo-")).toEqual([1842, 1339, 6]);
    expect(size("talvenor-mark-")).toEqual([1024, 1024, 6]);
  });
});

describe("account screens", () => {
  it("shows the sign-in form, sends what was typed and enters the home view", async () => {
    const page = await open({
      auth_state: { $sequence: [signedOut([]), signedIn("Pilot@Example.com")] },
      sign_in: { $held: "Pilot@Example.com" },
      get_manifest: manifest,
      get_pilot_record: pilot,
    });
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    await expect.poll(() => calls(page, "auth_state")).toHaveLength(1);
    await page.getByRole("heading").count().then((count) => expect(count).toBe(0));
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("type"))).toBe("email");
    await shot(page, "sign-in");
    expect(await style(page, "body", "overflow")).toBe("hidden");
    expect(await style(page, ".btn-primary", "background-image")).toContain("linear-gradient(120deg");
    expect(await style(page, ".brand-logo", "width")).toBe("230px");
    expect(await page.locator(".brand-logo").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1842);

    // The browser's own check refuses a text that is not an e-mail address.
    await page.getByLabel("Email").fill("not an address");
    await page.getByLabel("Password", { exact: true }).fill(" secret words ");
    await page.getByRole("button", { name: "Sign in" }).click();
    expect(await calls(page, "sign_in")).toEqual([]);

    await page.getByLabel("Email").fill("Pilot@Example.com");
    await page.getByText("Remember me on this device").click();
    await page.getByText("Asks for the password every time (keeps it locked).").waitFor();
    // Enter submits the form; while sign_in is still out, the document must stay where it is
    // (a default submission would load the page again and lose the answer).
    await page.evaluate(() => {
      const submits: boolean[] = [];
      (window as unknown as { __SUBMITS__: boolean[] }).__SUBMITS__ = submits;
      window.addEventListener("submit", (event) => submits.push(event.defaultPrevented));
    });
    await page.getByLabel("Password", { exact: true }).press("Enter");
    await expect.poll(() => page.evaluate(() => (window as unknown as { __SUBMITS__?: boolean[] }).__SUBMITS__)).toEqual([true]);
    await page.getByRole("button", { name: "Working…" }).waitFor();
    await page.evaluate(() => (window as unknown as { __FAKE__: { release(cmd: string): void } }).__FAKE__.release("sign_in"));
    await page.getByText("Kestrel", { exact: true }).waitFor();
    expect(await calls(page, "sign_in")).toEqual([{ email: "Pilot@Example.com", password: " secret words ", remember: false }]);
    expect(await sent(page)).toEqual([...startUp, "sign_in", "auth_state", "get_manifest", "get_pilot_record"]);
  });

  it("shows the roster with its inline password form", async () => {
    const page = await open({
      auth_state: signedOut(["kestrel@example.com", "wingman@example.com"]),
      switch_account: { $fail: "password_required" },
    });
    await page.getByText("Choose a pilot").waitFor();
    await page.getByText("wingman@example.com").click();
    await page.getByPlaceholder("Password", { exact: true }).waitFor();
    await shot(page, "roster");
    expect(await calls(page, "switch_account")).toEqual([{ email: "wingman@example.com", password: null }]);
    expect(await page.locator(".roster-pw .roster-email").evaluate((element) => element.getBoundingClientRect().width))
      .toBeGreaterThan(300);
    expect(await page.locator(".error").count()).toBe(0);
    expect(await sent(page)).toEqual([...startUp, "switch_account"]);
    // It fits: centred as a whole, with nothing to scroll.
    const [brand, roster] = await Promise.all([page.locator(".brand").boundingBox(), page.locator(".roster").boundingBox()]);
    expect(Math.round(brand!.y)).toBe(Math.round(640 - roster!.y - roster!.height));
    expect(await page.locator("main").evaluate((main) => main.scrollHeight - main.clientHeight)).toBe(0);
  });

  const updateFailed = {
    "plugin:updater|check": { version: "1.2.0", currentVersion: "1.1.0", date: null, body: null, rid: 3 },
    "plugin:updater|download_and_install": { $fail: "signature verification failed" },
  };
  // Each: what is on screen, how it comes about, its last control and what that brings up.
  it.each<[string, { scenario: Scenario; prepare?(page: Page): Promise<void>; last: string; after: string; shot: string }]>([
    [
      "a roster of eight accounts",
      {
        scenario: { auth_state: signedOut([1, 2, 3, 4, 5, 6, 7, 8].map((n) => `pilot${n}@example.com`)) },
        last: "＋ Add another account",
        after: "Back to pilots",
        shot: "roster-scrolled",
      },
    ],
    [
      "the sign-in form with the update notice and an error",
      {
        scenario: { ...updateFailed, auth_state: signedOut([]), sign_in: { $fail: "Invalid login credentials" } },
        async prepare(page) {
          await page.getByRole("button", { name: "Sign in" }).click();
          await page.getByText("Invalid login credentials").waitFor();
        },
        last: "Forgot password?",
        after: "Send reset link",
        shot: "sign-in-scrolled",
      },
    ],
  ])("scrolls %s in a low window down to its last control", async (_, { scenario, prepare, last, after, shot: name }) => {
    const page = await open(scenario, { width: 820, height: 560 });
    const target = page.getByRole("button", { name: last, exact: true });
    await target.waitFor();
    await prepare?.(page);
    // At the top, the brand is whole; the last control is below the window until the wheel
    // brings it up.
    expect((await page.locator(".brand").boundingBox())!.y).toBe(28);
    expect((await target.boundingBox())!.y).toBeGreaterThan(560);
    await page.mouse.move(410, 280);
    await page.mouse.wheel(0, 2000);
    await expect
      .poll(async () => {
        const box = (await target.boundingBox())!;
        return box.y >= 0 && box.y + box.height <= 560;
      }, { timeout: 20000 })
      .toBe(true);
    await shot(page, name);
    await target.click();
    await page.getByRole("button", { name: after }).waitFor();
  });
});

describe("home view", () => {
  const longEmail = "a.very.long.pilot.address.that.goes.on.and.on@squadron.example.com";
  const scenario = {
    auth_state: signedIn(longEmail),
    get_manifest: manifest,
    get_pilot_record: pilot,
    install_update: { $pending: true },
  };

  it("shows the game and pilot panels, the install progress and the account menu", async () => {
    const page = await open(scenario);
    await page.getByText("Kestrel", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Install Talvenor · 1.1 GB" }).waitFor();
    await shot(page, "home");
    expect(await style(page, ".acct-email", "text-overflow")).toBe("ellipsis");
    expect(await page.locator(".acct-email").evaluate((element) => element.getBoundingClientRect().width)).toBe(280);
    expect(await style(page, ".install-location-copy strong", "white-space")).toBe("nowrap");
    expect(await style(page, ".launcher-content", "grid-template-columns")).toMatch(/^\d+(\.\d+)?px \d+(\.\d+)?px$/);

    await page.getByRole("button", { name: "Install Talvenor · 1.1 GB" }).click();
    await page.evaluate(() =>
      (window as unknown as { __FAKE__: { emit(e: string, p: object): void } }).__FAKE__.emit("install-progress", {
        simulator: "next",
        phase: "download",
        downloaded: 590558003,
        total: 1181116006,
      }),
    );
    await page.getByText("Downloading 50% · 563 MB / 1.1 GB").waitFor();
    const primary = page.locator(".game-primary");
    expect(await primary.textContent()).toBe("Installing Talvenor…");
    expect(await style(page, ".game-primary", "background-color")).toBe("rgb(52, 49, 52)");
    expect(await style(page, ".game-primary", "color")).toBe("rgb(185, 175, 176)");
    expect(await style(page, ".game-primary", "opacity")).toBe("1");
    expect(await style(page, ".acct-btn", "opacity")).toBe("0.5");
    expect(await style(page, ".launcher-home .bar", "height")).toBe("5px");
    // The fill eases to its width; the picture is taken once it is there.
    await page.waitForFunction(() => {
      const fill = document.querySelector(".launcher-home .fill")!.getBoundingClientRect();
      const bar = document.querySelector(".launcher-home .bar")!.getBoundingClientRect();
      return Math.abs(fill.width - bar.width / 2) < 0.5;
    });
    await shot(page, "home-installing");
    expect(await calls(page, "install_update")).toEqual([{ simulator: "next" }]);
    expect(await sent(page)).toEqual([...signedInStartUp, "install_update"]);
  });

  it("opens the account menu over the content, aligned to the right", async () => {
    const page = await open({ ...scenario, auth_state: signedIn("kestrel@example.com") });
    await page.getByText("Kestrel", { exact: true }).waitFor();
    await page.locator(".acct-btn").click();
    const menu = page.locator(".acct-menu");
    await menu.waitFor();
    await shot(page, "home-menu");
    const [menuBox, accountBox] = await Promise.all([menu.boundingBox(), page.locator(".acct").boundingBox()]);
    expect(Math.round(menuBox!.x + menuBox!.width)).toBe(Math.round(accountBox!.x + accountBox!.width));
    expect(await style(page, ".acct-menu", "z-index")).toBe("20");
    expect(await page.getByRole("button", { name: "Forget wingman@example.com" }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Forget kestrel@example.com" }).count()).toBe(0);
    expect(await page.locator(".acct-btn").getAttribute("aria-expanded")).toBe("true");
  });

  it("asks for the password of a saved account that needs one, in the sign-in form", async () => {
    const page = await open({
      auth_state: { $sequence: [signedIn("kestrel@example.com"), signedIn("wingman@example.com")] },
      get_manifest: manifest,
      get_pilot_record: { $sequence: [pilot, { ...pilot, callsign: "Wingman" }] },
      switch_account: { $sequence: [{ $fail: "password_required" }, { $fail: "password_required" }, "wingman@example.com"] },
    });
    await page.getByText("Kestrel", { exact: true }).waitFor();
    const chooseWingman = async () => {
      await page.locator(".acct-btn").click();
      await page.getByRole("button", { name: /^wingman@example\.com/ }).click();
      await page.getByRole("button", { name: "Sign in" }).waitFor();
    };
    await chooseWingman();
    expect(await page.getByLabel("Email").inputValue()).toBe("wingman@example.com");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("type"))).toBe("password");
    await shot(page, "home-password-prompt");

    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Kestrel", { exact: true }).waitFor();
    expect(await page.getByText("Loading your pilot…").count()).toBe(0);

    // The account keeps its saved choice to be remembered: the prompt offers no box for it.
    await chooseWingman();
    expect(await page.getByText("Remember me on this device").count()).toBe(0);
    await page.getByLabel("Password", { exact: true }).fill("wing pw");
    await page.getByLabel("Password", { exact: true }).press("Enter");
    await page.getByText("Wingman", { exact: true }).waitFor();
    expect(await page.locator(".acct-email").textContent()).toBe("wingman@example.com");
    expect(await calls(page, "switch_account")).toEqual([
      { email: "wingman@example.com", password: null },
      { email: "wingman@example.com", password: null },
      { email: "wingman@example.com", password: "wing pw" },
    ]);
    expect(await sent(page)).toEqual([
      ...signedInStartUp,
      "switch_account",
      "switch_account",
      "switch_account",
      "auth_state",
      "get_manifest",
      "get_pilot_record",
    ]);
  });

  it("shows the chosen account, its pilot and its game after a switch that failed once the account was made active", async () => {
    const current = installation({ installed_version: "2.1.0", game_installed: true });
    const failure = "error sending request for url (http://127.0.0.1:47802/auth/v1/token?grant_type=refresh_token)";
    const page = await open({
      auth_state: {
        $sequence: [
          signedIn("kestrel@example.com", current),
          {
            email: "wingman@example.com",
            accounts: [
              { email: "kestrel@example.com", remember: true, active: false, ready: true },
              { email: "wingman@example.com", remember: true, active: true, ready: true },
            ],
            installations: { classic: installation(), next: current },
          },
        ],
      },
      get_manifest: manifest,
      get_pilot_record: { $sequence: [pilot, { ...pilot, callsign: "Wingman" }] },
      switch_account: { $fail: failure },
      launch_game: null,
    });
    await page.getByText("Kestrel", { exact: true }).waitFor();
    await page.locator(".acct-btn").click();
    await page.getByRole("button", { name: /^wingman@example\.com/ }).click();
    await page.getByText("Wingman", { exact: true }).waitFor();
    expect(await page.locator(".acct-email").textContent()).toBe("wingman@example.com");
    expect(await page.getByRole("alert").textContent()).toBe(failure);
    await shot(page, "home-after-half-done-switch");
    await page.getByRole("button", { name: "Play Talvenor" }).click();
    await expect.poll(() => calls(page, "launch_game")).toEqual([{ simulator: "next" }]);
    await page.locator(".acct-btn").click();
    expect(await page.locator(".acct-menu-pick.active .roster-email").textContent()).toBe("wingman@example.com");
    expect(await sent(page)).toEqual([
      ...signedInStartUp,
      "switch_account",
      "auth_state",
      "get_manifest",
      "get_pilot_record",
      "launch_game",
    ]);
  });

  // The left edge of each line of an element's text, top to bottom.
  const lineStarts = (page: Page, selector: string) =>
    page.locator(selector).first().evaluate((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      const starts = new Map<number, number>();
      for (const rect of range.getClientRects()) {
        const top = Math.round(rect.top);
        starts.set(top, Math.min(starts.get(top) ?? Infinity, rect.left));
      }
      return [...starts.entries()].sort(([a], [b]) => a - b).map(([, left]) => Math.round(left));
    });
  const wrapping = "kestrel.wing-commander.of-the-seventh-squadron@training-wing.example.com";

  it.each<[string, Scenario, (page: Page) => Promise<void>, string, string]>([
    [
      "the account menu",
      { auth_state: signedIn(wrapping), get_manifest: manifest, get_pilot_record: pilot },
      async (page) => {
        await page.getByText("Kestrel", { exact: true }).waitFor();
        await page.locator(".acct-btn").click();
      },
      ".acct-menu-pick .roster-email",
      "home-menu-long-email",
    ],
    [
      "the roster",
      { auth_state: signedOut([wrapping, "wingman@example.com"]) },
      (page) => page.getByText("Choose a pilot").waitFor(),
      ".roster-pick .roster-email",
      "roster-long-email",
    ],
  ])("lines up a long e-mail that wraps in %s on its first line's left edge", async (_, scenario, arrive, selector, name) => {
    const page = await open(scenario);
    await arrive(page);
    await page.locator(selector).first().waitFor();
    await shot(page, name);
    const starts = await lineStarts(page, selector);
    expect(starts.length).toBeGreaterThan(1);
    expect(new Set(starts).size).toBe(1);
  });

  it("stacks into one column in a narrow, low window", async () => {
    const page = await open(scenario, { width: 680, height: 560 });
    await page.getByText("Kestrel", { exact: true }).waitFor();
    await shot(page, "home-narrow");
    expect(await style(page, ".launcher-home", "padding")).toBe("18px");
    expect(await style(page, ".launcher-home", "row-gap")).toBe("18px");
    expect(await style(page, ".launcher-content", "grid-template-columns")).toMatch(/^\d+(\.\d+)?px$/);
    expect(await page.locator(".acct-email").evaluate((element) => element.getBoundingClientRect().width)).toBe(160);
    expect(await style(page, ".game-intro h1", "font-size")).toBe("28.8px");
  });
});

describe("self-update screen", () => {
  it("shows the sliding bar and the percentage", async () => {
    const page = await open({
      "plugin:updater|check": { version: "1.2.0", currentVersion: "1.1.0", date: null, body: null, rid: 3 },
      "plugin:updater|download_and_install": { $pending: true },
      auth_state: signedOut([]),
    });
    await page.getByText("Updating launcher to 1.2.0…").waitFor();
    await page.evaluate(() => {
      const fake = (window as unknown as { __FAKE__: { channels: number[]; send(c: number, m: object): void } }).__FAKE__;
      const channel = fake.channels[0];
      fake.send(channel, { event: "Started", data: { contentLength: 8 } });
      fake.send(channel, { event: "Progress", data: { chunkLength: 1 } });
    });
    await page.getByText("Updating launcher to 1.2.0… 13%").waitFor();
    expect(await style(page, ".fill.indet", "animation-name")).toBe("slide");
    expect(await style(page, ".progress", "margin-top")).toBe("24px");
    await shot(page, "self-update");
    expect(await sent(page)).toEqual([
      "plugin:updater|check",
      "plugin:event|listen",
      "plugin:event|listen",
      "plugin:updater|download_and_install",
    ]);
  });

  it("holds the bar still at full width when the system asks for less motion", async () => {
    const page = await open(
      {
        "plugin:updater|check": { version: "1.2.0", currentVersion: "1.1.0", date: null, body: null, rid: 3 },
        "plugin:updater|download_and_install": { $pending: true },
      },
      { reducedMotion: "reduce" },
    );
    await page.getByText("Updating launcher to 1.2.0…").waitFor();
    expect(await style(page, ".fill.indet", "animation-name")).toBe("none");
    expect(await style(page, ".fill.indet", "opacity")).toBe("0.6");
    const [fill, bar] = await Promise.all([page.locator(".fill").boundingBox(), page.locator(".bar").boundingBox()]);
    expect(fill!.width).toBe(bar!.width);
    expect(fill!.x).toBe(bar!.x);
    await shot(page, "self-update-still");
  });
});

describe("the account menu and the keyboard focus", () => {
  const manyAccounts = (active: string, count: number) => ({
    email: active,
    accounts: Array.from({ length: count }, (_, index) => {
      const email = index === 0 ? active : `wing${index}.long.address@squadron.example.com`;
      return { email, remember: true, active: index === 0, ready: index % 2 === 1 };
    }),
    installations: { classic: installation(), next: installation() },
  });
  const inWindow = async (page: Page, selector: string) => {
    const box = (await page.locator(selector).boundingBox())!;
    const size = page.viewportSize()!;
    return box.y >= 0 && box.y + box.height <= size.height && box.x >= 0 && box.x + box.width <= size.width;
  };
  const pageScrolled = (page: Page) =>
    page.evaluate(() =>
      [document.scrollingElement!, ...document.querySelectorAll("main, .topbar, .acct")].some(
        (element) => element.scrollTop !== 0 || element.scrollLeft !== 0,
      ),
    );

  it("scrolls within the window with 10 accounts at 820 x 560, so Sign out is reached by mouse and keyboard", async () => {
    const page = await open(
      { auth_state: manyAccounts("kestrel@example.com", 10), get_manifest: manifest, get_pilot_record: pilot, sign_out: null },
      { width: 820, height: 560 },
    );
    await page.getByText("Kestrel", { exact: true }).waitFor();
    await page.locator(".acct-btn").click();
    await page.locator(".acct-menu").waitFor();
    await shot(page, "home-menu-ten-accounts");
    expect(await inWindow(page, ".acct-menu")).toBe(true);
    const menu = page.locator(".acct-menu");
    expect(await menu.evaluate((element) => element.scrollHeight > element.clientHeight)).toBe(true);
    expect(await style(page, ".acct-menu", "overflow-y")).toBe("auto");

    // By keyboard: tabbing to it scrolls the menu, never the page under it.
    const signOut = page.getByRole("button", { name: "Sign out" });
    await signOut.focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Sign out");
    expect(await inWindow(page, ".acct-menu-item:last-child")).toBe(true);
    expect(await pageScrolled(page)).toBe(false);
    await shot(page, "home-menu-ten-accounts-sign-out");

    // By mouse, from the menu's top: the wheel over the menu brings it into view.
    await menu.evaluate((element) => element.scrollTo(0, 0));
    expect(await inWindow(page, ".acct-menu-item:last-child")).toBe(false);
    const box = (await menu.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 2000);
    await expect.poll(() => inWindow(page, ".acct-menu-item:last-child")).toBe(true);
    expect(await pageScrolled(page)).toBe(false);
    await signOut.click();
    await expect.poll(() => calls(page, "sign_out")).toEqual([{}]);
  });

  it("puts the focus on the next control after a sign-in, a retried release check, Play and a switch from the menu", async () => {
    const page = await open({
      auth_state: {
        $sequence: [
          signedOut([]),
          signedIn("kestrel@example.com", installation({ installed_version: "2.1.0", game_installed: true })),
          signedIn("wingman@example.com", installation({ installed_version: "2.1.0", game_installed: true })),
        ],
      },
      sign_in: "kestrel@example.com",
      get_manifest: { $sequence: [{ $fail: "error sending request" }, manifest] },
      get_pilot_record: pilot,
      launch_game: { $held: null },
      switch_account: "wingman@example.com",
    });
    const focused = () => page.evaluate(() => document.activeElement?.className ?? null);
    await page.getByLabel("Email").fill("kestrel@example.com");
    await page.getByLabel("Password", { exact: true }).fill("pw");
    await page.getByLabel("Password", { exact: true }).press("Enter");
    await page.getByText("Couldn’t check for Talvenor updates.").waitFor();
    await expect.poll(focused).toBe("btn btn-primary game-primary");

    await page.getByRole("button", { name: "Retry release check" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByText("Couldn’t check for Talvenor updates.").count()).toBe(0);
    await expect.poll(focused).toBe("btn btn-primary game-primary");

    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Launching Talvenor…" }).waitFor();
    await page.evaluate(() => (window as unknown as { __FAKE__: { release(cmd: string): void } }).__FAKE__.release("launch_game"));
    await page.getByRole("button", { name: "Play Talvenor" }).waitFor();
    await expect.poll(focused).toBe("btn btn-primary game-primary");
    await shot(page, "home-focus-after-play");

    await page.keyboard.press("Shift+Tab");
    await expect.poll(focused).toBe("acct-btn");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: /^wingman@example\.com/ }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".acct-email").textContent()).toBe("wingman@example.com");
    await expect.poll(focused).toBe("acct-btn");
    // Reached by the keyboard, it shows the focus ring.
    expect(await page.evaluate(() => {
      const active = document.activeElement!;
      return active.matches(":focus-visible") ? getComputedStyle(active).outline : null;
    })).toBe("rgb(255, 156, 135) solid 2px");
  });

  it("puts the focus on the next control after Cancel, Back to pilots and an install", async () => {
    const page = await open({
      auth_state: {
        $sequence: [
          signedIn("kestrel@example.com"),
          signedIn("kestrel@example.com"),
          signedOut(["kestrel@example.com", "wingman@example.com"]),
        ],
      },
      get_manifest: manifest,
      get_pilot_record: pilot,
      install_update: { $held: "2.1.0" },
      sign_out: null,
    });
    const focused = () => page.evaluate(() => document.activeElement?.className ?? null);
    await page.getByText("Kestrel", { exact: true }).waitFor();

    await page.getByRole("button", { name: "Install Talvenor · 1.1 GB" }).click();
    await page.getByRole("button", { name: "Installing Talvenor…" }).waitFor();
    await page.evaluate(() => (window as unknown as { __FAKE__: { release(cmd: string): void } }).__FAKE__.release("install_update"));
    await page.getByRole("button", { name: "Install Talvenor · 1.1 GB" }).waitFor();
    await expect.poll(focused).toBe("btn btn-primary game-primary");

    await page.locator(".acct-btn").click();
    await page.getByRole("button", { name: "＋ Add account" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Kestrel", { exact: true }).waitFor();
    await expect.poll(focused).toBe("acct-btn");

    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByText("Choose a pilot").waitFor();
    await page.getByRole("button", { name: "＋ Add another account" }).click();
    await page.getByRole("button", { name: "Back to pilots" }).click();
    await page.getByText("Choose a pilot").waitFor();
    await expect.poll(focused).toBe("roster-pick");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain("kestrel@example.com");
  });
});

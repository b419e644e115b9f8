// Which controls of the home view are enabled, as the whole page derives it from what runs:
// nothing, an install of its own, an install that the page before it left running (the page
// holds still without being busy), a launch, a switch, a failed release check.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import * as shell from "./fake-shell";
import { deferred, installation, launcher, manifest, renderPage, signedInState } from "./harness";

type Enabled = Record<string, boolean>;

// Every control of the home view that is on screen, by its text or accessible name.
function controls(): Enabled {
  const found: Enabled = {};
  for (const button of document.querySelectorAll<HTMLButtonElement>("main button")) {
    const name = button.classList.contains("acct-btn")
      ? "account button"
      : button.classList.contains("acct-menu-pick")
        ? `pick ${button.querySelector(".roster-email")!.textContent}`
        : (button.getAttribute("aria-label") ?? button.textContent!.trim());
    found[name] = !button.disabled;
  }
  return found;
}

const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;
const openMenu = () => fireEvent.click(document.querySelector(".acct-btn")!);
const notInstalled = installation();
const current = installation({ installed_version: manifest.version, game_installed: true });
const menu = (enabled: boolean): Enabled => ({
  "account button": enabled,
  "pick Pilot@Example.com": enabled,
  "pick second@example.com": enabled,
  "Forget second@example.com": enabled,
  "＋ Add account": enabled,
  "Sign out": enabled,
});
// It opens the web page of the pilot: nothing that runs holds it.
const profile: Enabled = { "Online pilot profile ↗": true };

async function home(next = notInstalled, release: "ready" | "failed" = "ready") {
  launcher(signedInState(next));
  if (release === "failed") {
    shell.on("get_manifest", () => {
      throw "error sending request";
    });
  }
  renderPage();
  await screen.findByText("Kestrel");
  await waitFor(() => expect(primary()).not.toHaveTextContent("Checking release…"));
  openMenu();
}

const carriedInstall = () =>
  act(() => shell.emit("install-progress", { simulator: "next", phase: "download", downloaded: 1, total: 4 }));

describe("enabled controls of the home view", () => {
  it.each<[string, () => Promise<void>, Enabled]>([
    ["with nothing running", () => home(), { ...profile, ...menu(true), "Change…": true, "Install Talvenor · 1.1 GB": true }],
    [
      "installed with an older version",
      () => home(installation({ installed_version: "2.0.9", game_installed: true })),
      { ...profile, ...menu(true), "Update Talvenor": true },
    ],
    [
      "while the page's own install runs",
      async () => {
        await home();
        shell.on("install_update", () => deferred<string>().promise);
        fireEvent.click(primary());
      },
      { ...profile, ...menu(false), "Change…": false, "Installing Talvenor…": false },
    ],
    [
      "while an install of the page before this one runs",
      async () => {
        await home();
        await carriedInstall();
      },
      { ...profile, ...menu(false), "Change…": false, "Installing Talvenor…": false },
    ],
    [
      "while the game starts",
      async () => {
        await home(current);
        shell.on("launch_game", () => deferred<null>().promise);
        fireEvent.click(primary());
      },
      { ...profile, ...menu(false), "Launching Talvenor…": false },
    ],
    [
      "while a switch runs",
      async () => {
        await home();
        shell.on("switch_account", () => deferred<string>().promise);
        fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));
      },
      { "account button": false, "Change…": false, "Install Talvenor · 1.1 GB": false },
    ],
    [
      "with a failed release check",
      () => home(notInstalled, "failed"),
      { ...profile, ...menu(true), "Retry release check": true, "Change…": true, "Install Talvenor": false },
    ],
    [
      "with a failed release check, installed",
      () => home(current, "failed"),
      { ...profile, ...menu(true), "Retry release check": true, "Play Talvenor": true },
    ],
    [
      "with a failed release check while an install of the page before this one runs",
      async () => {
        await home(notInstalled, "failed");
        await carriedInstall();
      },
      { ...profile, ...menu(false), "Retry release check": false, "Change…": false, "Installing Talvenor…": false },
    ],
  ])("%s", async (_, arrange, expected) => {
    await arrange();
    expect(controls()).toEqual(expected);
  });
});

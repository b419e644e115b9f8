// A switch that the launcher half did: it made the chosen account active, then its session
// refresh failed. The page shows whoever the launcher names afterwards.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { AuthState, PilotRecord } from "../../src/model";
import * as shell from "./fake-shell";
import { deferred, EMAIL, installation, launcher, manifest, renderPage, signedInState } from "./harness";

const SECOND = "second@example.com";
const osprey: PilotRecord = { callsign: "Osprey", simSeconds: 60, qualified: false, url: null };
const accountEmail = () => document.querySelector(".acct-email")?.textContent;
const openMenu = () => fireEvent.click(document.querySelector(".acct-btn")!);
const menuPick = (email: string) =>
  within(document.querySelector<HTMLElement>(".acct-menu")!).getByRole("button", { name: new RegExp(`^${email}`) });
const pick = (email: string) => fireEvent.click(menuPick(email));
const current = installation({ installed_version: manifest.version, game_installed: true });
// The same two saved accounts, with the second one active.
const secondActive = (): AuthState => ({
  email: SECOND,
  accounts: [
    { email: EMAIL, remember: true, active: false, ready: true },
    { email: SECOND, remember: true, active: true, ready: true },
  ],
  installations: { classic: installation(), next: current },
});

describe("a switch that fails after the launcher made the chosen account active", () => {
  it.each([
    ["a network failure", "error sending request for url (http://127.0.0.1:47802/auth/v1/token?grant_type=refresh_token)"],
    ["the expiry text", `The session for ${SECOND} expired. Please sign in again.`],
  ])("shows the chosen account, its pilot and its game after %s", async (_, failure) => {
    const page = launcher(signedInState(current));
    renderPage();
    await screen.findByText("Kestrel");
    shell.on("switch_account", () => {
      page.setState(secondActive());
      throw failure;
    });
    shell.on("get_pilot_record", () => osprey);
    openMenu();
    pick(SECOND);

    expect(await screen.findByText("Osprey")).toBeInTheDocument();
    expect(screen.queryByText("Kestrel")).toBeNull();
    expect(accountEmail()).toBe(SECOND);
    expect(screen.getByRole("alert")).toHaveTextContent(failure);
    expect(shell.argsOf("get_manifest")).toHaveLength(2);

    // The menu marks the account that the launcher now names, so the other one can be chosen.
    openMenu();
    expect(menuPick(SECOND)).toHaveClass("active");
    const back = deferred<string>();
    shell.on("switch_account", () => back.promise);
    pick(EMAIL);
    expect(shell.argsOf("switch_account").at(-1)).toEqual({ email: EMAIL, password: null });
    back.reject("error sending request");
    await waitFor(() => expect(screen.getByRole("button", { name: "Play Talvenor" })).toBeEnabled());

    shell.on("launch_game", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Play Talvenor" }));
    await waitFor(() => expect(shell.argsOf("launch_game")).toEqual([{ simulator: "next" }]));
    expect(accountEmail()).toBe(SECOND);
  });

  it("asks for the pilot again when the launcher still names the previous account and its pilot had not come", async () => {
    launcher(signedInState());
    const first = deferred<PilotRecord>();
    shell.on("get_pilot_record", () => first.promise);
    renderPage();
    await screen.findByText("Loading your pilot…");
    shell.on("switch_account", () => {
      throw "That account is not on this device.";
    });
    shell.on("get_pilot_record", () => osprey);
    openMenu();
    pick(SECOND);
    expect(await screen.findByText("Osprey")).toBeInTheDocument();
    expect(accountEmail()).toBe(EMAIL);
    expect(screen.getByRole("alert")).toHaveTextContent("That account is not on this device.");
  });
});

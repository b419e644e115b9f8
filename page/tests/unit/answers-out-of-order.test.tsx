// Answers and events that come after the page has moved on: the expiry rule of an account the
// player has switched away from, an older auth_state answer, a progress event of an install
// that has already answered.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { AuthState, PilotRecord } from "../../src/model";
import * as shell from "./fake-shell";
import { deferred, EMAIL, installation, launcher, renderPage, signedInState, signedOutState, type Deferred } from "./harness";

const SECOND = "second@example.com";
const THIRD = "third@example.com";
const osprey: PilotRecord = { callsign: "Osprey", simSeconds: 60, qualified: false, url: null };
const accountEmail = () => document.querySelector(".acct-email")?.textContent;
const openMenu = () => fireEvent.click(document.querySelector(".acct-btn")!);
const menu = () => within(document.querySelector<HTMLElement>(".acct-menu")!);
const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;
const emit = (event: string, payload: object) => act(() => shell.emit(event, payload));

function accountsState(active: string, emails: string[]): AuthState {
  return {
    email: active,
    accounts: emails.map((email) => ({ email, remember: true, active: email === active, ready: true })),
    installations: { classic: installation(), next: installation() },
  };
}

describe("the expiry rule of the account signed in at start-up", () => {
  // How the player moves on while the rule waits: the command that the launcher then answers
  // after the rule's own, and what the page shows for the account moved to.
  const moves: Record<string, (answer: Promise<string>) => void> = {
    "a switch": (answer) => {
      shell.on("switch_account", () => answer);
      openMenu();
      fireEvent.click(menu().getByRole("button", { name: /^second@example\.com/ }));
    },
    "a sign-in": (answer) => {
      shell.on("sign_in", () => answer);
      openMenu();
      fireEvent.click(screen.getByRole("button", { name: "＋ Add account" }));
      fireEvent.change(screen.getByLabelText("Email"), { target: { value: SECOND } });
      fireEvent.submit(document.querySelector("form")!);
    },
  };

  // Where the rule waits when the player moves on: on its sign-out, or on its auth_state.
  it.each<["sign_out" | "auth_state", string]>([
    ["sign_out", "a switch"],
    ["auth_state", "a switch"],
    ["sign_out", "a sign-in"],
  ])("leaves the account alone when it waits on %s and %s begins", async (held, move) => {
    const page = launcher(signedInState());
    const expiry = `The session for ${EMAIL} expired. Please sign in again.`;
    shell.on("get_pilot_record", () => {
      throw expiry;
    });
    const ruleWaits = deferred<unknown>();
    let ruleAuthState: AuthState | null = null;
    shell.on("sign_out", () => {
      page.setState(signedOutState([EMAIL, SECOND]));
      return held === "sign_out" ? ruleWaits.promise : null;
    });
    if (held === "auth_state") {
      // The start-up's own auth_state answers; the rule's waits.
      shell.on("auth_state", () => {
        if (shell.argsOf("auth_state").length === 1) return signedInState();
        ruleAuthState = signedOutState([EMAIL, SECOND]);
        return ruleWaits.promise;
      });
    }
    renderPage();
    await waitFor(() => expect(shell.argsOf(held)).toHaveLength(held === "auth_state" ? 2 : 1));
    expect(accountEmail()).toBe(EMAIL);

    const movedOn = deferred<string>();
    shell.on("auth_state", () => accountsState(SECOND, [EMAIL, SECOND]));
    shell.on("get_pilot_record", () => osprey);
    moves[move]!(movedOn.promise);
    await act(async () => ruleWaits.resolve(ruleAuthState));
    expect(screen.queryByText("Choose a pilot")).toBeNull();
    await act(async () => movedOn.resolve(SECOND));

    expect(await screen.findByText("Osprey")).toBeInTheDocument();
    expect(accountEmail()).toBe(SECOND);
    expect(screen.queryByText("New pilot")).toBeNull();
    expect(document.querySelector(".info")).toBeNull();
    expect(shell.argsOf("sign_out")).toHaveLength(1);
  });
});

describe("auth_state answers", () => {
  it("never let an older answer replace a newer one", async () => {
    const page = launcher(accountsState(EMAIL, [EMAIL, SECOND, THIRD]));
    renderPage();
    await screen.findByText("Kestrel");
    // Forgetting the third account asks auth_state; its answer is late.
    const late: Deferred<AuthState> = deferred();
    shell.on("remove_account", () => {
      page.setState(accountsState(EMAIL, [EMAIL, SECOND]));
      return null;
    });
    shell.on("auth_state", () => late.promise);
    openMenu();
    fireEvent.click(menu().getByRole("button", { name: `Forget ${THIRD}` }));
    await waitFor(() => expect(shell.argsOf("auth_state")).toHaveLength(2));

    shell.on("auth_state", () => accountsState(SECOND, [EMAIL, SECOND]));
    shell.on("switch_account", () => SECOND);
    shell.on("get_pilot_record", () => osprey);
    fireEvent.click(menu().getByRole("button", { name: /^second@example\.com/ }));
    expect(await screen.findByText("Osprey")).toBeInTheDocument();
    expect(accountEmail()).toBe(SECOND);

    await act(async () => late.resolve(accountsState(EMAIL, [EMAIL, SECOND])));
    expect(accountEmail()).toBe(SECOND);
    openMenu();
    expect(menu().getByRole("button", { name: /^second@example\.com/ })).toHaveClass("active");
  });
});

describe("a progress event after the page's own install has answered", () => {
  it("leaves Play and the account button enabled, with no progress shown", async () => {
    const page = launcher(signedInState());
    renderPage();
    await screen.findByText("Kestrel");
    await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
    const install = deferred<string>();
    shell.on("install_update", () => install.promise);
    fireEvent.click(primary());
    emit("install-progress", { simulator: "next", phase: "download", downloaded: 1, total: 2 });
    page.setState(signedInState(installation({ installed_version: "2.1.0", game_installed: true })));
    await act(async () => install.resolve("2.1.0"));
    await waitFor(() => expect(primary()).toHaveTextContent("Play Talvenor"));

    emit("install-progress", { simulator: "next", phase: "install", downloaded: 2, total: 2 });
    expect(primary()).toHaveTextContent("Play Talvenor");
    expect(primary()).toBeEnabled();
    expect(document.querySelector<HTMLButtonElement>(".acct-btn")).toBeEnabled();
    expect(document.querySelector(".progress")).toBeNull();
  });
});

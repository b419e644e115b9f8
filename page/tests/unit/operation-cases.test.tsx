// The page's operations, one row each: what the player (or, where no control can reach it, the
// operation itself) does, the commands that follow in the order they are sent, and what the
// page shows or holds afterwards.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { AuthState } from "../../src/model";
import type { Launcher } from "../../src/views/launcher";
import * as shell from "./fake-shell";
import {
  deferred,
  EMAIL,
  installation,
  launcher,
  manifest,
  pilot,
  renderPage,
  signedInState,
  signedOutState,
} from "./harness";

// The views are rendered as they are; the wrappers only keep the last page state they were
// given, so that a row can start an operation whose control is disabled at that moment and
// read state cells that nothing shows.
const seen = vi.hoisted(() => ({ app: null as Launcher | null }));

vi.mock("../../src/views/LauncherHome", async (importOriginal) => {
  const { createElement } = await import("react");
  const real = await importOriginal<typeof import("../../src/views/LauncherHome")>();
  return {
    ...real,
    LauncherHome: (props: { app: Launcher }) => {
      seen.app = props.app;
      return createElement(real.LauncherHome, props);
    },
  };
});

vi.mock("../../src/views/AccountScreens", async (importOriginal) => {
  const { createElement } = await import("react");
  const real = await importOriginal<typeof import("../../src/views/AccountScreens")>();
  return {
    ...real,
    AccountScreens: (props: { app: Launcher }) => {
      seen.app = props.app;
      return createElement(real.AccountScreens, props);
    },
  };
});

const app = () => seen.app!;
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const click = (name: string | RegExp) => fireEvent.click(button(name));
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = () => fireEvent.submit(document.querySelector("form")!);
const openMenu = () => fireEvent.click(document.querySelector(".acct-btn")!);
const errorText = () => document.querySelector(".error")?.textContent ?? null;
const infoText = () => document.querySelector(".info")?.textContent ?? null;
const run = (operation: () => Promise<void>) => act(async () => void operation());

const TWO = "two@example.com";
const installed = installation({ installed_version: manifest.version, game_installed: true });

type Page = ReturnType<typeof launcher>;

interface OperationCase {
  name: string;
  // The first answer of auth_state; start-up has settled before the row acts.
  start: AuthState;
  act(page: Page): Promise<void> | void;
  // Every command sent from the row's first action on, in order.
  sent: string[];
  then?(): Promise<void> | void;
}

const cases: OperationCase[] = [
  {
    name: "sign-in: the form is emptied, then auth_state, then the account's data",
    start: signedOutState(),
    act(page) {
      shell.on("sign_in", () => {
        page.setState(signedInState());
        return EMAIL;
      });
      type("Email", EMAIL);
      type("Password", "pw");
      submit();
    },
    sent: ["sign_in", "auth_state", "get_manifest", "get_pilot_record"],
    async then() {
      await screen.findByText("Kestrel");
      expect(app().emailInput).toBe("");
      expect(app().passwordInput).toBe("");
    },
  },
  {
    name: "sign-up answering signed_in: the account's data is loaded",
    start: signedOutState(),
    act(page) {
      shell.on("sign_up", () => {
        page.setState(signedInState());
        return "signed_in";
      });
      click("Create account");
      type("Email", EMAIL);
      type("Password", "pw");
      submit();
    },
    sent: ["sign_up", "auth_state", "get_manifest", "get_pilot_record"],
    async then() {
      await screen.findByText("Kestrel");
      expect(infoText()).toBeNull();
    },
  },
  {
    name: "sign-up is refused while one runs",
    start: signedOutState(),
    async act() {
      const answer = deferred<string>();
      shell.on("sign_up", () => answer.promise);
      click("Create account");
      submit();
      await screen.findByRole("button", { name: "Working…" });
      submit();
    },
    sent: ["sign_up"],
  },
  {
    name: "a switch from the roster: auth_state, then the account's data",
    start: signedOutState(["one@example.com", TWO]),
    act(page) {
      shell.on("switch_account", () => {
        page.setState(signedInState(undefined, "one@example.com"));
        return "one@example.com";
      });
      fireEvent.click(screen.getByText("one@example.com"));
    },
    sent: ["switch_account", "auth_state", "get_manifest", "get_pilot_record"],
    then: () => expect(shell.argsOf("switch_account")).toEqual([{ email: "one@example.com", password: null }]),
  },
  {
    name: "a switch from the account menu closes it, and one that fails keeps the account",
    start: signedInState(),
    act() {
      shell.on("switch_account", () => {
        throw "Invalid Refresh Token: Refresh Token Not Found";
      });
      openMenu();
      expect(document.querySelector(".acct-btn")).toHaveAttribute("aria-expanded", "true");
      click(/^second@example\.com/);
    },
    sent: ["switch_account", "auth_state"],
    async then() {
      expect(await screen.findByRole("alert")).toHaveTextContent("Invalid Refresh Token: Refresh Token Not Found");
      expect(document.querySelector(".acct-menu")).toBeNull();
      expect(document.querySelector(".acct-btn")).toHaveAttribute("aria-expanded", "false");
      expect(await screen.findByText("Kestrel")).toBeInTheDocument();
    },
  },
  {
    name: "the roster's inline form shows … while its switch runs, and ✕ stays enabled",
    start: signedOutState(["one@example.com", TWO]),
    async act() {
      const answer = deferred<string>();
      shell.on("switch_account", (args) => {
        if (args.password === null) throw "password_required";
        return answer.promise;
      });
      fireEvent.click(screen.getByText(TWO));
      fireEvent.change(await screen.findByPlaceholderText("Password"), { target: { value: "pw" } });
      click("Sign in");
      await screen.findByRole("button", { name: "…" });
    },
    sent: ["switch_account", "switch_account"],
    then() {
      expect(button("…")).toBeDisabled();
      expect(screen.getByText("one@example.com").closest("button")).toBeDisabled();
      expect(screen.getByTitle("Forget this account")).toBeEnabled();
      expect(screen.getByTitle("Forget this account")).toHaveTextContent("✕");
    },
  },
  {
    name: "a sign-in and a sign-out close the roster's inline form",
    start: signedOutState(["one@example.com", TWO]),
    async act(page) {
      shell.on("switch_account", (args) => {
        if (args.email === TWO) throw "password_required";
        page.setState(signedInState(undefined, "one@example.com"));
        return "one@example.com";
      });
      shell.on("sign_out", () => {
        page.setState(signedOutState(["one@example.com", TWO]));
        return null;
      });
      fireEvent.click(screen.getByText(TWO));
      await screen.findByPlaceholderText("Password");
      fireEvent.click(screen.getByText("one@example.com"));
      await screen.findByText("Kestrel");
      expect(app().passwordPromptEmail).toBeNull();
      openMenu();
      click("Sign out");
      await screen.findByText("Choose a pilot");
    },
    sent: ["switch_account", "switch_account", "auth_state", "get_manifest", "get_pilot_record", "sign_out", "auth_state"],
    then() {
      expect(screen.queryByPlaceholderText("Password")).toBeNull();
      expect(screen.getByText(TWO).closest("button")).toHaveClass("roster-pick");
    },
  },
  {
    name: "the home view's password prompt ends with its Cancel",
    start: signedInState(),
    async act() {
      shell.on("switch_account", () => {
        throw "password_required";
      });
      openMenu();
      click(/^second@example\.com/);
      await screen.findByLabelText("Password");
      expect(app().passwordPromptEmail).toBe("second@example.com");
      click("Cancel");
    },
    sent: ["switch_account"],
    async then() {
      await screen.findByText("Kestrel");
      expect(app().passwordPromptEmail).toBeNull();
      expect(app().addingAccount).toBe(false);
    },
  },
  {
    name: "forgetting is refused while a switch runs",
    start: signedOutState(["one@example.com", TWO]),
    async act() {
      shell.on("switch_account", () => deferred<string>().promise);
      shell.on("remove_account", () => null);
      fireEvent.click(screen.getByText(TWO));
      await waitFor(() => expect(screen.getByText(TWO).closest("button")).toBeDisabled());
      fireEvent.click(screen.getAllByTitle("Forget this account")[0]);
    },
    sent: ["switch_account"],
  },
  {
    name: "forgetting the prompted account closes its inline form",
    start: signedOutState(["one@example.com", TWO]),
    async act(page) {
      shell.on("switch_account", () => {
        throw "password_required";
      });
      shell.on("remove_account", () => {
        page.setState(signedOutState(["one@example.com"]));
        return null;
      });
      fireEvent.click(screen.getByText(TWO));
      await screen.findByPlaceholderText("Password");
      await run(() => app().removeAccount(TWO));
    },
    sent: ["switch_account", "remove_account", "auth_state"],
    then: () => expect(app().passwordPromptEmail).toBeNull(),
  },
  {
    name: "forgetting another account leaves the inline form open",
    start: signedOutState(["one@example.com", TWO]),
    async act(page) {
      shell.on("switch_account", () => {
        throw "password_required";
      });
      shell.on("remove_account", () => {
        page.setState(signedOutState([TWO]));
        return null;
      });
      fireEvent.click(screen.getByText(TWO));
      await screen.findByPlaceholderText("Password");
      fireEvent.click(screen.getByTitle("Forget this account"));
    },
    sent: ["switch_account", "remove_account", "auth_state"],
    async then() {
      await waitFor(() => expect(screen.queryByText("one@example.com")).toBeNull());
      expect(screen.getByPlaceholderText("Password")).toBeInTheDocument();
    },
  },
  {
    name: "forgetting the signed-in account, with nobody left, empties the pilot record",
    start: signedInState(),
    async act(page) {
      shell.on("remove_account", () => {
        page.setState(signedOutState());
        return null;
      });
      await run(() => app().removeAccount(EMAIL));
    },
    sent: ["remove_account", "auth_state"],
    async then() {
      await screen.findByLabelText("Email");
      expect(app().pilotRecord).toBeNull();
    },
  },
  {
    name: "forgetting from the menu loads the account's data again: the red line goes, the green stays",
    start: signedInState(installed),
    async act() {
      shell.on("launch_game", () => {
        throw "Sign in first.";
      });
      shell.on("remove_account", () => null);
      await waitFor(() => expect(button("Play Talvenor")).toBeEnabled());
      click("Play Talvenor");
      expect(await screen.findByRole("alert")).toHaveTextContent("Sign in first.");
      openMenu();
      click("Forget second@example.com");
    },
    sent: ["launch_game", "remove_account", "auth_state", "get_manifest", "get_pilot_record"],
    async then() {
      await waitFor(() => expect(errorText()).toBeNull());
      expect(infoText()).toBe(
        "Launcher update to 1.2.0 couldn't be applied (unknown error). Continuing with the current version — reinstall from talvenor.com to update.",
      );
      expect(document.querySelector(".acct-menu")).not.toBeNull();
    },
  },
  {
    name: "a release check that fails after a newer one answered is dropped",
    start: signedInState(),
    async act() {
      const older = deferred<object>();
      const newer = deferred<object>();
      shell.on("remove_account", () => null);
      shell.on("get_manifest", () => older.promise);
      openMenu();
      click("Forget second@example.com");
      await waitFor(() => expect(shell.argsOf("get_manifest")).toHaveLength(2));
      shell.on("get_manifest", () => newer.promise);
      click("Forget second@example.com");
      await waitFor(() => expect(shell.argsOf("get_manifest")).toHaveLength(3));
      await act(async () => newer.resolve({ version: "3.0.0", sizeBytes: 0 }));
      await act(async () => older.reject("error sending request"));
    },
    sent: [
      "remove_account",
      "auth_state",
      "get_manifest",
      "get_pilot_record",
      "remove_account",
      "auth_state",
      "get_manifest",
      "get_pilot_record",
    ],
    then() {
      expect(screen.queryByText("Couldn’t check for Talvenor updates.")).toBeNull();
      expect(screen.getByText("3.0.0")).toBeInTheDocument();
      expect(button("Install Talvenor · 0 MB")).toBeEnabled();
    },
  },
  {
    name: "a new install location is shown after the redraw",
    start: signedInState(),
    act(page) {
      shell.on("plugin:dialog|open", () => "/mnt/games");
      shell.on("set_install_location", () => {
        page.setState(signedInState(installation({ install_path: "/mnt/games/Talvenor" })));
        return "/mnt/games/Talvenor";
      });
      click("Change…");
    },
    sent: ["plugin:dialog|open", "set_install_location", "auth_state"],
    async then() {
      expect(await screen.findByTitle("/mnt/games/Talvenor")).toHaveTextContent("/mnt/games/Talvenor");
      expect(button("Change…")).toBeEnabled();
    },
  },
  {
    name: "a launch that fails is shown, and Play is offered again",
    start: signedInState(installed),
    async act() {
      shell.on("launch_game", () => {
        throw "Classic has retired. Update and launch Talvenor.";
      });
      await waitFor(() => expect(button("Play Talvenor")).toBeEnabled());
      click("Play Talvenor");
    },
    sent: ["launch_game"],
    async then() {
      expect(await screen.findByRole("alert")).toHaveTextContent("Classic has retired. Update and launch Talvenor.");
      expect(button("Play Talvenor")).toBeEnabled();
      expect(shell.argsOf("launch_game")).toEqual([{ simulator: "next" }]);
    },
  },
  {
    name: "sign-out: mode signin again, a redraw, and the pilot panel waits for the next account",
    start: signedInState(),
    async act(page) {
      shell.on("sign_out", () => {
        page.setState(signedOutState());
        return null;
      });
      // Leave the sign-in form in mode signup behind the home view first.
      openMenu();
      click("＋ Add account");
      click("Create account");
      click("Cancel");
      await screen.findByText("Kestrel");
      openMenu();
      click("Sign out");
      await screen.findByLabelText("Email");
      const record = deferred<object>();
      shell.on("get_pilot_record", () => record.promise);
      shell.on("sign_in", () => {
        page.setState(signedInState());
        return EMAIL;
      });
      submit();
    },
    sent: ["sign_out", "auth_state", "sign_in", "auth_state", "get_manifest", "get_pilot_record"],
    async then() {
      expect(await screen.findByText("Loading your pilot…")).toBeInTheDocument();
      expect(shell.argsOf("sign_in")).toEqual([{ email: "", password: "", remember: true }]);
    },
  },
  {
    name: "sign-out is refused while a launch runs",
    start: signedInState(installed),
    async act() {
      shell.on("launch_game", () => deferred<null>().promise);
      shell.on("sign_out", () => null);
      await waitFor(() => expect(button("Play Talvenor")).toBeEnabled());
      click("Play Talvenor");
      await screen.findByRole("button", { name: "Launching Talvenor…" });
      await run(() => app().signOut());
    },
    sent: ["launch_game"],
    then: () => expect(screen.getByText("Kestrel")).toBeInTheDocument(),
  },
  {
    name: "sign-out and forgetting are refused while an install runs",
    start: signedInState(),
    async act() {
      shell.on("install_update", () => deferred<string>().promise);
      shell.on("sign_out", () => null);
      shell.on("remove_account", () => null);
      await waitFor(() => expect(button("Install Talvenor · 1.1 GB")).toBeEnabled());
      click("Install Talvenor · 1.1 GB");
      await screen.findByRole("button", { name: "Installing Talvenor…" });
      await run(() => app().signOut());
      await run(() => app().removeAccount(TWO));
    },
    sent: ["install_update"],
  },
  {
    name: "nothing is asked on focus while nobody is signed in",
    start: signedOutState(["one@example.com"]),
    async act() {
      await screen.findByText("Choose a pilot");
      fireEvent.focus(window);
    },
    sent: [],
  },
];

describe("operations", () => {
  it.each(cases.map((row) => [row.name, row] as const))("%s", async (_, row) => {
    // Start-up of the row: a failing self-update leaves a green line behind, which no
    // operation but sign-up may clear.
    const page = launcher(row.start);
    shell.on("plugin:updater|check", () => ({ version: "1.2.0", rid: 1 }));
    shell.on("plugin:updater|download_and_install", () => {
      throw "signature verification failed";
    });
    renderPage();
    await waitFor(() => expect(seen.app?.authState).not.toBeNull());
    if (row.start.email) await screen.findByText(pilot.callsign!);
    const from = shell.calls.length;
    const sent = () => shell.commandsSent().slice(from);

    await row.act(page);
    await waitFor(() => expect(sent()).toEqual(row.sent));
    await row.then?.();
    expect(sent()).toEqual(row.sent);
  });
});

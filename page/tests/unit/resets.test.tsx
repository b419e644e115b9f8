// What an operation or a control must reset, seen by the player afterwards: a form's mode and
// red line, a password typed earlier, a menu left open, a pilot record that belongs to an
// account no longer on screen, the mark of an install, the account the button names.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { AuthState, PilotRecord } from "../../src/model";
import * as shell from "./fake-shell";
import { deferred, EMAIL, installation, launcher, pilot, renderPage, signedInState, signedOutState } from "./harness";

const SECOND = "second@example.com";
const osprey: PilotRecord = { callsign: "Osprey", simSeconds: 60, qualified: false, url: null };
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const click = (name: string | RegExp) => fireEvent.click(button(name));
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = () => fireEvent.submit(document.querySelector("form")!);
const openMenu = () => fireEvent.click(document.querySelector(".acct-btn")!);
const menuPick = (email: string) =>
  within(document.querySelector<HTMLElement>(".acct-menu")!).getByRole("button", { name: new RegExp(`^${email}`) });
const errorText = () => document.querySelector(".error")?.textContent ?? null;
const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;
const submitText = () => document.querySelector<HTMLButtonElement>(".signin button[type=submit]")!.textContent;

async function signedInHome() {
  const page = launcher(signedInState());
  renderPage();
  await screen.findByText("Kestrel");
  await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
  return page;
}

describe("the controls that open the sign-in form", () => {
  it.each<[string, () => Promise<void>, () => void]>([
    [
      "＋ Add another account in the roster",
      async () => {
        launcher(signedOutState(["one@example.com", SECOND]));
        shell.on("switch_account", () => {
          throw "That account is not on this device.";
        });
        renderPage();
        await screen.findByText("Choose a pilot");
        // Left in mode "signup" before.
        click("＋ Add another account");
        click("Create account");
        click("Back to pilots");
        fireEvent.click(screen.getByText("one@example.com"));
        await waitFor(() => expect(errorText()).toBe("That account is not on this device."));
      },
      () => click("＋ Add another account"),
    ],
    [
      "＋ Add account in the account menu",
      async () => {
        await signedInHome();
        openMenu();
        click("＋ Add account");
        click("Create account");
        type("Password", "typed before");
        click("Cancel");
        shell.on("install_update", () => {
          throw "An installation is already in progress. Please wait.";
        });
        fireEvent.click(primary());
        await waitFor(() => expect(errorText()).toBe("An installation is already in progress. Please wait."));
        openMenu();
      },
      () => click("＋ Add account"),
    ],
  ])("%s shows it in mode sign-in, without the red line or a password", async (_, before, open) => {
    await before();
    open();
    expect(submitText()).toBe("Sign in");
    expect(errorText()).toBeNull();
    expect(screen.getByLabelText("Password")).toHaveValue("");
  });
});

describe("the home view's prompt for a saved account's password", () => {
  it("comes in mode sign-in with the account's address and an empty password", async () => {
    await signedInHome();
    openMenu();
    click("＋ Add account");
    click("Create account");
    type("Email", "someone@example.com");
    type("Password", "typed before");
    click("Cancel");
    shell.on("switch_account", () => {
      throw "password_required";
    });
    openMenu();
    fireEvent.click(menuPick(SECOND));
    await screen.findByLabelText("Password");
    expect(submitText()).toBe("Sign in");
    expect(screen.getByLabelText("Email")).toHaveValue(SECOND);
    expect(screen.getByLabelText("Password")).toHaveValue("");
  });
});

describe("a sign-in", () => {
  it("takes the last red line away as it starts", async () => {
    const page = launcher(signedOutState());
    shell.on("sign_in", () => {
      throw "Invalid login credentials";
    });
    renderPage();
    type("Email", "pilot@example.com");
    submit();
    await waitFor(() => expect(errorText()).toBe("Invalid login credentials"));
    const signing = deferred<string>();
    shell.on("sign_in", () => signing.promise);
    submit();
    await screen.findByRole("button", { name: "Working…" });
    expect(errorText()).toBeNull();
    page.setState(signedInState());
    await act(async () => signing.resolve(EMAIL));
    await screen.findByText("Kestrel");
  });

  it("empties the roster's password that was typed and left", async () => {
    const page = launcher(signedOutState(["one@example.com", SECOND]));
    shell.on("switch_account", () => {
      throw "password_required";
    });
    shell.on("sign_in", () => {
      page.setState(signedInState());
      return EMAIL;
    });
    renderPage();
    fireEvent.click(await screen.findByText(SECOND));
    fireEvent.change(await screen.findByPlaceholderText("Password"), { target: { value: "left here" } });
    click("＋ Add another account");
    type("Email", EMAIL);
    submit();
    await screen.findByText("Kestrel");
    shell.on("sign_out", () => {
      page.setState(signedOutState(["one@example.com", SECOND]));
      return null;
    });
    openMenu();
    click("Sign out");
    await screen.findByText("Choose a pilot");
    fireEvent.click(screen.getByText(SECOND));
    expect(await screen.findByPlaceholderText("Password")).toHaveValue("");
  });
});

describe("signing out and back in", () => {
  it("leaves the account menu closed", async () => {
    const page = await signedInHome();
    shell.on("sign_out", () => {
      page.setState(signedOutState([EMAIL]));
      return null;
    });
    shell.on("sign_in", () => {
      page.setState(signedInState());
      return EMAIL;
    });
    openMenu();
    click("Sign out");
    await screen.findByText("Choose a pilot");
    click("＋ Add another account");
    type("Email", EMAIL);
    submit();
    await screen.findByText("Kestrel");
    expect(document.querySelector(".acct-menu")).toBeNull();
    expect(document.querySelector(".acct-btn")).toHaveAttribute("aria-expanded", "false");
  });
});

describe("a pilot record asked for before the account changed", () => {
  // The start-up's request answers while the next account's own request is still out.
  it.each<[string, (page: ReturnType<typeof launcher>) => Promise<void>]>([
    [
      "a sign-out",
      async (page) => {
        shell.on("sign_out", () => {
          page.setState(signedOutState([EMAIL, SECOND]));
          return null;
        });
        openMenu();
        click("Sign out");
        await screen.findByText("Choose a pilot");
      },
    ],
    [
      "a switch",
      async () => {
        openMenu();
        fireEvent.click(menuPick(SECOND));
      },
    ],
  ])("never shows after %s", async (_, change) => {
    const page = launcher(signedInState());
    const late = deferred<PilotRecord>();
    shell.on("get_pilot_record", () => late.promise);
    renderPage();
    await screen.findByText("Loading your pilot…");
    const switching = deferred<string>();
    shell.on("switch_account", () => switching.promise);
    await change(page);
    await act(async () => late.resolve(pilot));
    const second = deferred<PilotRecord>();
    shell.on("get_pilot_record", () => second.promise);
    const secondActive: AuthState = signedInState(undefined, SECOND);
    page.setState(secondActive);
    if (screen.queryByText("Choose a pilot")) fireEvent.click(screen.getByText(SECOND));
    await act(async () => switching.resolve(SECOND));
    await waitFor(() => expect(document.querySelector(".acct-email")).toHaveTextContent(SECOND));
    expect(screen.getByText("Loading your pilot…")).toBeInTheDocument();
    expect(screen.queryByText("Kestrel")).toBeNull();
    await act(async () => second.resolve(osprey));
    expect(await screen.findByText("Osprey")).toBeInTheDocument();
  });
});

describe("a focus refresh of the pilot record", () => {
  it("never shows once the launcher has signed the account out", async () => {
    await signedInHome();
    const late = deferred<PilotRecord>();
    shell.on("get_pilot_record", () => late.promise);
    fireEvent.focus(window);
    await waitFor(() => expect(shell.argsOf("get_pilot_record")).toHaveLength(2));
    // Signed out on the launcher's side; the page has not heard who is signed in since.
    const refreshed = deferred<AuthState>();
    shell.on("sign_out", () => null);
    shell.on("auth_state", () => refreshed.promise);
    openMenu();
    click("Sign out");
    await waitFor(() => expect(shell.argsOf("auth_state")).toHaveLength(2));
    await act(async () => late.resolve(pilot));
    await act(async () => refreshed.resolve(signedOutState([EMAIL, SECOND])));
    await screen.findByText("Choose a pilot");

    const second = deferred<PilotRecord>();
    shell.on("get_pilot_record", () => second.promise);
    shell.on("auth_state", () => signedInState(undefined, SECOND));
    shell.on("sign_in", () => SECOND);
    click("＋ Add another account");
    type("Email", SECOND);
    submit();
    await waitFor(() => expect(document.querySelector(".acct-email")).toHaveTextContent(SECOND));
    expect(screen.getByText("Loading your pilot…")).toBeInTheDocument();
    expect(screen.queryByText("Kestrel")).toBeNull();
  });
});

describe("the page's own install", () => {
  it("holds the page until it answers, even when its progress says done before", async () => {
    const page = await signedInHome();
    const install = deferred<string>();
    shell.on("install_update", () => install.promise);
    fireEvent.click(primary());
    act(() => shell.emit("install-progress", { simulator: "next", phase: "download", downloaded: 1, total: 2 }));
    act(() => shell.emit("install-progress", { simulator: "next", phase: "done", downloaded: 2, total: 2 }));
    expect(primary()).toHaveTextContent("Installing Talvenor…");
    expect(primary()).toBeDisabled();
    expect(document.querySelector<HTMLButtonElement>(".acct-btn")).toBeDisabled();
    page.setState(signedInState(installation({ installed_version: "2.1.0", game_installed: true })));
    await act(async () => install.resolve("2.1.0"));
    await waitFor(() => expect(primary()).toHaveTextContent("Play Talvenor"));
  });
});

describe("Change…", () => {
  it("takes the last red line away, also when the folder chooser is cancelled", async () => {
    await signedInHome();
    shell.on("install_update", () => {
      throw "An installation is already in progress. Please wait.";
    });
    fireEvent.click(primary());
    await waitFor(() => expect(errorText()).toBe("An installation is already in progress. Please wait."));
    shell.on("plugin:dialog|open", () => null);
    click("Change…");
    await waitFor(() => expect(shell.argsOf("plugin:dialog|open")).toHaveLength(1));
    await waitFor(() => expect(button("Change…")).toBeEnabled());
    expect(errorText()).toBeNull();
  });
});

describe("the account button", () => {
  it("names the signed-in account, not the first saved one", async () => {
    launcher({
      email: SECOND,
      accounts: [
        { email: EMAIL, remember: true, active: false, ready: true },
        { email: SECOND, remember: true, active: true, ready: true },
      ],
      installations: { classic: installation(), next: installation() },
    });
    renderPage();
    await screen.findByText("Kestrel");
    expect(document.querySelector(".acct-email")).toHaveTextContent(SECOND);
  });
});

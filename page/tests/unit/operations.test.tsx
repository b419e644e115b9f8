import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import * as texts from "../../src/texts";
import * as shell from "./fake-shell";
import {
  deferred,
  EMAIL,
  installation,
  launcher,
  manifest,
  renderPage,
  signedInState,
  signedOutState,
} from "./harness";

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = () => fireEvent.submit(document.querySelector("form")!);
const errorText = () => document.querySelector(".error")?.textContent ?? null;
const accountButton = () => document.querySelector<HTMLButtonElement>(".acct-btn")!;
const infoText = () => document.querySelector(".info")?.textContent ?? null;

async function signInPage(state = signedOutState()) {
  const page = launcher(state);
  renderPage();
  await waitFor(() => expect(shell.commandsSent()).toContain("auth_state"));
  return page;
}

describe("sign-in form", () => {
  it("sends the fields exactly as typed and enters the home view", async () => {
    const page = await signInPage();
    shell.on("sign_in", () => {
      page.setState(signedInState());
      return EMAIL;
    });
    // An e-mail field drops surrounding white space itself; the letter case stays.
    type(texts.EMAIL_LABEL, "PILOT@example.COM");
    type(texts.PASSWORD_LABEL, " pass word ");
    fireEvent.click(screen.getByRole("checkbox"));
    expect(screen.getByText(texts.REMEMBER_OFF)).toBeInTheDocument();
    submit();
    await screen.findByText("Kestrel");
    expect(shell.argsOf("sign_in")).toEqual([{ email: "PILOT@example.COM", password: " pass word ", remember: false }]);
    expect(shell.commandsSent().slice(-3).sort()).toEqual(["auth_state", "get_manifest", "get_pilot_record"].sort());
  });

  it("shows a failed sign-in verbatim, keeps the fields and is busy only while it runs", async () => {
    await signInPage();
    const answer = deferred<string>();
    shell.on("sign_in", () => answer.promise);
    type(texts.EMAIL_LABEL, "a@b.c");
    type(texts.PASSWORD_LABEL, "pw");
    submit();
    const working = await screen.findByRole("button", { name: texts.WORKING });
    expect(working).toBeDisabled();
    submit();
    expect(shell.argsOf("sign_in")).toHaveLength(1);
    await act(async () => answer.reject("Invalid login credentials"));
    expect(errorText()).toBe("Invalid login credentials");
    expect(screen.getByLabelText(texts.EMAIL_LABEL)).toHaveValue("a@b.c");
    expect(screen.getByLabelText(texts.PASSWORD_LABEL)).toHaveValue("pw");
    expect(screen.getByRole("button", { name: texts.SIGN_IN })).toBeEnabled();
  });

  it("signs the player out again when the pilot record says the session expired", async () => {
    const page = await signInPage();
    shell.on("sign_in", () => {
      page.setState(signedInState());
      return EMAIL;
    });
    shell.on("get_pilot_record", () => {
      throw `The session for ${EMAIL} expired. Please sign in again.`;
    });
    shell.on("sign_out", () => {
      page.setState(signedOutState());
      return null;
    });
    submit();
    await waitFor(() => expect(infoText()).toBe(texts.SESSION_EXPIRED));
    expect(shell.commandsSent()).toContain("sign_out");
    expect(screen.getByLabelText(texts.EMAIL_LABEL)).toBeInTheDocument();
    expect(errorText()).toBeNull();
  });

  it("still redraws and tells of the expiry when sign_out fails", async () => {
    const page = await signInPage();
    shell.on("sign_in", () => {
      page.setState(signedInState());
      return EMAIL;
    });
    shell.on("get_pilot_record", () => {
      throw "Enter the password for a@b.c to sign in.";
    });
    shell.on("sign_out", () => {
      throw "offline";
    });
    submit();
    await waitFor(() => expect(infoText()).toBe(texts.SESSION_EXPIRED));
    expect(errorText()).toBeNull();
  });

  it("shows any other pilot-record failure in the red line", async () => {
    launcher(signedInState());
    shell.on("get_pilot_record", () => {
      throw "error sending request";
    });
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent("error sending request");
    expect(screen.getByText(texts.LOADING_PILOT)).toBeInTheDocument();
  });

  it("asks to confirm the address when sign_up does not sign in", async () => {
    await signInPage();
    shell.on("sign_up", () => "confirm");
    fireEvent.click(screen.getByRole("button", { name: texts.CREATE_ACCOUNT }));
    expect(screen.getByRole("button", { name: texts.CREATE_ACCOUNT })).toHaveAttribute("type", "submit");
    type(texts.EMAIL_LABEL, "new@example.com");
    type(texts.PASSWORD_LABEL, "secret");
    submit();
    await waitFor(() => expect(infoText()).toBe(texts.ACCOUNT_CREATED));
    expect(shell.argsOf("sign_up")).toEqual([{ email: "new@example.com", password: "secret", remember: true }]);
    expect(screen.getByRole("button", { name: texts.SIGN_IN })).toHaveAttribute("type", "submit");
    expect(screen.getByLabelText(texts.EMAIL_LABEL)).toHaveValue("new@example.com");
    expect(screen.getByLabelText(texts.PASSWORD_LABEL)).toHaveValue("secret");
  });

  it("sends a reset link, and only sign-up clears the green line", async () => {
    await signInPage();
    shell.on("reset_password", () => null);
    shell.on("sign_in", () => {
      throw "Invalid login credentials";
    });
    shell.on("sign_up", () => {
      throw "User already registered";
    });
    fireEvent.click(screen.getByRole("button", { name: texts.FORGOT_PASSWORD }));
    expect(screen.queryByLabelText(texts.PASSWORD_LABEL)).toBeNull();
    type(texts.EMAIL_LABEL, "x@example.com");
    submit();
    await waitFor(() => expect(infoText()).toBe(texts.RESET_SENT));
    expect(shell.argsOf("reset_password")).toEqual([{ email: "x@example.com" }]);

    submit(); // mode "signin" again
    await waitFor(() => expect(errorText()).toBe("Invalid login credentials"));
    expect(infoText()).toBe(texts.RESET_SENT);
    fireEvent.click(screen.getByRole("button", { name: texts.CREATE_ACCOUNT }));
    expect(errorText()).toBeNull();
    submit();
    await waitFor(() => expect(errorText()).toBe("User already registered"));
    expect(infoText()).toBeNull();
  });
});

describe("roster", () => {
  it("sends password null for a pick, opens the inline form on password_required and sends its text", async () => {
    const page = await signInPage(signedOutState(["one@example.com", "two@example.com"]));
    shell.on("switch_account", (args) => {
      if (args.password === null) throw "password_required";
      page.setState(signedInState(undefined, "two@example.com"));
      return "two@example.com";
    });
    fireEvent.click(screen.getByText("two@example.com"));
    const field = await screen.findByPlaceholderText(texts.PASSWORD_PLACEHOLDER);
    expect(field).toHaveFocus();
    expect(errorText()).toBeNull();
    expect(shell.argsOf("switch_account")).toEqual([{ email: "two@example.com", password: null }]);
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("Kestrel");
    expect(shell.argsOf("switch_account")[1]).toEqual({ email: "two@example.com", password: "" });
  });

  it("forgets an account and falls back to the sign-in form when none remain", async () => {
    const page = await signInPage(signedOutState(["one@example.com"]));
    shell.on("remove_account", () => {
      page.setState(signedOutState());
      return null;
    });
    fireEvent.click(screen.getByTitle(texts.FORGET_TOOLTIP));
    await screen.findByLabelText(texts.EMAIL_LABEL);
    expect(shell.argsOf("remove_account")).toEqual([{ email: "one@example.com" }]);
    expect(shell.commandsSent()).not.toContain("get_pilot_record");
  });

  it("adds another account and comes back with Back to pilots", async () => {
    await signInPage(signedOutState(["one@example.com"]));
    fireEvent.click(screen.getByRole("button", { name: texts.ADD_ANOTHER_ACCOUNT }));
    fireEvent.click(screen.getByRole("button", { name: texts.BACK_TO_PILOTS }));
    expect(screen.getByText(texts.CHOOSE_A_PILOT)).toBeInTheDocument();
  });
});

describe("home view", () => {
  async function home(next = installation(), options: Parameters<typeof launcher>[1] = {}) {
    const page = launcher(signedInState(next), options);
    renderPage();
    await screen.findByText("Kestrel");
    return page;
  }
  const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;

  it("installs with progress, and clears the progress when the install fails", async () => {
    await home();
    await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
    const install = deferred<string>();
    shell.on("install_update", () => install.promise);
    fireEvent.click(primary());
    expect(primary()).toHaveTextContent(texts.INSTALLING);
    expect(primary()).toBeDisabled();
    expect(accountButton()).toBeDisabled();
    act(() => shell.emit("install-progress", { simulator: "next", phase: "download", downloaded: 1, total: 8 }));
    expect(screen.getByText("Downloading 13% · 0 MB / 0 MB")).toBeInTheDocument();
    act(() => shell.emit("install-progress", { simulator: "next", phase: "install", downloaded: 8, total: 8 }));
    expect(screen.getAllByText(texts.INSTALLING)).toHaveLength(2);
    await act(async () => install.reject("An installation is already in progress. Please wait."));
    expect(screen.getByRole("alert")).toHaveTextContent("An installation is already in progress. Please wait.");
    expect(document.querySelector(".progress")).toBeNull();
    expect(shell.argsOf("install_update")).toEqual([{ simulator: "next" }]);
  });

  it("refreshes the installation after an update and offers Play", async () => {
    const page = await home(installation({ installed_version: "1.0.0", game_installed: true }));
    await waitFor(() => expect(primary()).toHaveTextContent(texts.UPDATE));
    shell.on("install_update", () => {
      page.setState(signedInState(installation({ installed_version: manifest.version, game_installed: true })));
      return manifest.version;
    });
    fireEvent.click(primary());
    await waitFor(() => expect(primary()).toHaveTextContent(texts.PLAY));
    expect(shell.argsOf("get_manifest")).toHaveLength(1);
    shell.on("launch_game", () => null);
    fireEvent.click(primary());
    await waitFor(() => expect(shell.argsOf("launch_game")).toEqual([{ simulator: "next" }]));
  });

  it("lands only the newest release check, and keeps the manifest when a later check fails", async () => {
    await home();
    await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
    shell.on("remove_account", () => null);
    const forgetSecond = () => {
      fireEvent.click(accountButton());
      fireEvent.click(screen.getByRole("button", { name: "Forget second@example.com" }));
      fireEvent.click(accountButton());
    };
    const older = deferred<object>();
    const newer = deferred<object>();
    shell.on("get_manifest", () => older.promise);
    forgetSecond();
    await waitFor(() => expect(shell.argsOf("get_manifest")).toHaveLength(2));
    shell.on("get_manifest", () => newer.promise);
    forgetSecond();
    await waitFor(() => expect(shell.argsOf("get_manifest")).toHaveLength(3));
    expect(primary()).toHaveTextContent(texts.CHECKING_RELEASE);
    await act(async () => newer.resolve({ version: "3.0.0", sizeBytes: 0 }));
    await act(async () => older.resolve({ version: "9.9.9", sizeBytes: 5 }));
    expect(screen.getByText("3.0.0")).toBeInTheDocument();
    expect(primary()).toHaveTextContent("Install Talvenor · 0 MB");

    shell.on("get_manifest", () => {
      throw "HTTP status server error (502 Bad Gateway) for url (http://x/)";
    });
    forgetSecond();
    await screen.findByText(texts.CHECK_FAILED);
    expect(screen.getByText(texts.RETRY_TO_CHECK)).toBeInTheDocument();
    expect(primary()).toHaveTextContent("Install Talvenor · 0 MB");
    expect(primary()).toBeDisabled();
    expect(screen.queryByText(/502/)).toBeNull();

    shell.on("get_manifest", () => manifest);
    fireEvent.click(screen.getByRole("button", { name: texts.RETRY_RELEASE_CHECK }));
    await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
    expect(primary()).toBeEnabled();
  });

  it("does nothing when the folder chooser is cancelled, and sends the chosen folder otherwise", async () => {
    await home();
    shell.on("plugin:dialog|open", () => null);
    fireEvent.click(screen.getByRole("button", { name: texts.CHANGE }));
    await waitFor(() => expect(shell.commandsSent()).toContain("plugin:dialog|open"));
    expect(shell.argsOf("plugin:dialog|open")).toEqual([
      { options: { title: "Choose where to install Talvenor Next", directory: true, multiple: false } },
    ]);
    await waitFor(() => expect(screen.getByRole("button", { name: texts.CHANGE })).toBeEnabled());
    expect(shell.commandsSent()).not.toContain("set_install_location");

    shell.on("plugin:dialog|open", () => "/mnt/games");
    shell.on("set_install_location", () => {
      throw "The folder /mnt/games is not writable.";
    });
    fireEvent.click(screen.getByRole("button", { name: texts.CHANGE }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The folder /mnt/games is not writable.");
    expect(shell.argsOf("set_install_location")).toEqual([{ parent: "/mnt/games", simulator: "next" }]);
  });

  it("opens the pilot profile, and shows the opener's failure", async () => {
    await home();
    shell.on("plugin:opener|open_url", () => {
      throw "Not allowed to open url";
    });
    fireEvent.click(screen.getByRole("button", { name: texts.ONLINE_PROFILE }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Not allowed to open url");
    expect(shell.argsOf("plugin:opener|open_url")).toEqual([{ url: "https://talvenor.com/p/1" }]);
  });

  it("adds an account from the menu with empty fields and comes back with Cancel", async () => {
    await home();
    fireEvent.click(accountButton());
    expect(screen.queryByRole("button", { name: `Forget ${EMAIL}` })).toBeNull();
    fireEvent.click(document.querySelector(".acct-menu-pick.active")!);
    expect(document.querySelector(".acct-menu")).toBeNull();
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: texts.ADD_ACCOUNT }));
    expect(screen.getByLabelText(texts.EMAIL_LABEL)).toHaveValue("");
    fireEvent.click(screen.getByRole("button", { name: texts.CANCEL }));
    expect(screen.getByText("Kestrel")).toBeInTheDocument();
  });

  it("forgets another account from the menu and loads the account data again", async () => {
    await home();
    shell.on("remove_account", () => null);
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: "Forget second@example.com" }));
    await waitFor(() => expect(shell.argsOf("get_pilot_record")).toHaveLength(2));
    expect(shell.argsOf("get_manifest")).toHaveLength(2);
    expect(document.querySelector(".acct-menu")).not.toBeNull();
  });

  it("keeps the previous account when a switch fails, with the pilot panel waiting", async () => {
    await home();
    shell.on("switch_account", () => {
      throw "Invalid Refresh Token: Refresh Token Not Found";
    });
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Invalid Refresh Token: Refresh Token Not Found");
    expect(screen.getByText(texts.LOADING_PILOT)).toBeInTheDocument();
    expect(document.querySelector(".acct-email")).toHaveTextContent(EMAIL);
  });
});

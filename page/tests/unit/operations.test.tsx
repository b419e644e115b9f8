import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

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
    type("Email", "PILOT@example.COM");
    type("Password", " pass word ");
    fireEvent.click(screen.getByRole("checkbox"));
    expect(screen.getByText("Asks for the password every time (keeps it locked).")).toBeInTheDocument();
    submit();
    await screen.findByText("Kestrel");
    expect(shell.argsOf("sign_in")).toEqual([{ email: "PILOT@example.COM", password: " pass word ", remember: false }]);
    expect(shell.commandsSent().slice(-4)).toEqual(["sign_in", "auth_state", "get_manifest", "get_pilot_record"]);
  });

  it("shows a failed sign-in verbatim, keeps the fields and is busy only while it runs", async () => {
    await signInPage();
    const answer = deferred<string>();
    shell.on("sign_in", () => answer.promise);
    type("Email", "a@b.c");
    type("Password", "pw");
    submit();
    const working = await screen.findByRole("button", { name: "Working…" });
    expect(working).toBeDisabled();
    submit();
    expect(shell.argsOf("sign_in")).toHaveLength(1);
    await act(async () => answer.reject("Invalid login credentials"));
    expect(errorText()).toBe("Invalid login credentials");
    expect(screen.getByLabelText("Email")).toHaveValue("a@b.c");
    expect(screen.getByLabelText("Password")).toHaveValue("pw");
    expect(screen.getByRole("button", { name: "Sign in" })).toBeEnabled();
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
    await waitFor(() => expect(infoText()).toBe("Your session expired — please sign in again."));
    expect(shell.commandsSent()).toContain("sign_out");
    expect(screen.getByLabelText("Email")).toBeInTheDocument();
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
    await waitFor(() => expect(infoText()).toBe("Your session expired — please sign in again."));
    expect(errorText()).toBeNull();
  });

  it("shows any other pilot-record failure in the red line", async () => {
    launcher(signedInState());
    shell.on("get_pilot_record", () => {
      throw "error sending request";
    });
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent("error sending request");
    expect(screen.getByText("Loading your pilot…")).toBeInTheDocument();
  });

  it("asks to confirm the address when sign_up does not sign in", async () => {
    await signInPage();
    shell.on("sign_up", () => "confirm");
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(screen.getByRole("button", { name: "Create account" })).toHaveAttribute("type", "submit");
    type("Email", "new@example.com");
    type("Password", "secret");
    submit();
    await waitFor(() => expect(infoText()).toBe("Account created. Check your email to confirm it, then sign in."));
    expect(shell.argsOf("sign_up")).toEqual([{ email: "new@example.com", password: "secret", remember: true }]);
    expect(screen.getByRole("button", { name: "Sign in" })).toHaveAttribute("type", "submit");
    expect(screen.getByLabelText("Email")).toHaveValue("new@example.com");
    expect(screen.getByLabelText("Password")).toHaveValue("secret");
  });

  it.each<[string, string, string, object]>([
    ["sign-up", "Create account", "sign_up", { email: "Wing.Man@Example.COM", password: " wing Pw ", remember: true }],
    ["reset", "Forgot password?", "reset_password", { email: "Wing.Man@Example.COM" }],
  ])("sends the fields of %s exactly as typed", async (_, mode, cmd, args) => {
    await signInPage();
    shell.on(cmd, () => {
      throw "error sending request";
    });
    fireEvent.click(screen.getByRole("button", { name: mode }));
    type("Email", "Wing.Man@Example.COM");
    if (screen.queryByLabelText("Password")) type("Password", " wing Pw ");
    submit();
    await waitFor(() => expect(errorText()).toBe("error sending request"));
    expect(shell.argsOf(cmd)).toStrictEqual([args]);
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
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect(screen.queryByLabelText("Password")).toBeNull();
    type("Email", "x@example.com");
    submit();
    await waitFor(() => expect(infoText()).toBe("If that email has an account, a reset link is on its way."));
    expect(shell.argsOf("reset_password")).toEqual([{ email: "x@example.com" }]);

    submit(); // mode "signin" again
    await waitFor(() => expect(errorText()).toBe("Invalid login credentials"));
    expect(infoText()).toBe("If that email has an account, a reset link is on its way.");
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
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
    const field = await screen.findByPlaceholderText("Password");
    expect(field).toHaveFocus();
    expect(errorText()).toBeNull();
    expect(shell.argsOf("switch_account")).toEqual([{ email: "two@example.com", password: null }]);
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("Kestrel");
    expect(shell.argsOf("switch_account")[1]).toEqual({ email: "two@example.com", password: "" });
  });

  it("closes the inline form with its Cancel, emptied, and shows a refused password in the roster's red line", async () => {
    await signInPage(signedOutState(["one@example.com", "Wing.Man@Example.COM"]));
    shell.on("switch_account", (args) => {
      if (args.password === null) throw "password_required";
      throw "Invalid login credentials";
    });
    const prompt = async () => {
      fireEvent.click(screen.getByText("Wing.Man@Example.COM"));
      return screen.findByPlaceholderText("Password");
    };
    fireEvent.change(await prompt(), { target: { value: "half typed" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByPlaceholderText("Password")).toBeNull();
    expect(screen.getByText("Wing.Man@Example.COM").closest("button")).toHaveClass("roster-pick");

    const field = await prompt();
    expect(field).toHaveValue("");
    fireEvent.change(field, { target: { value: " wing Pw " } });
    fireEvent.submit(field.closest("form")!);
    await waitFor(() => expect(document.querySelector(".roster > .error")?.textContent).toBe("Invalid login credentials"));
    expect(screen.getByPlaceholderText("Password")).toHaveValue(" wing Pw ");
    expect(shell.argsOf("switch_account")).toStrictEqual([
      { email: "Wing.Man@Example.COM", password: null },
      { email: "Wing.Man@Example.COM", password: null },
      { email: "Wing.Man@Example.COM", password: " wing Pw " },
    ]);
  });

  it("forgets an account and falls back to the sign-in form when none remain", async () => {
    const page = await signInPage(signedOutState(["one@example.com"]));
    shell.on("remove_account", () => {
      page.setState(signedOutState());
      return null;
    });
    fireEvent.click(screen.getByTitle("Forget this account"));
    await screen.findByLabelText("Email");
    expect(shell.argsOf("remove_account")).toEqual([{ email: "one@example.com" }]);
    expect(shell.commandsSent()).not.toContain("get_pilot_record");
  });

  it("adds another account and comes back with Back to pilots", async () => {
    await signInPage(signedOutState(["one@example.com"]));
    fireEvent.click(screen.getByRole("button", { name: "＋ Add another account" }));
    fireEvent.click(screen.getByRole("button", { name: "Back to pilots" }));
    expect(screen.getByText("Choose a pilot")).toBeInTheDocument();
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
    expect(primary()).toHaveTextContent("Installing Talvenor…");
    expect(primary()).toBeDisabled();
    expect(accountButton()).toBeDisabled();
    act(() => shell.emit("install-progress", { simulator: "next", phase: "download", downloaded: 1, total: 8 }));
    expect(screen.getByText("Downloading 13% · 0 MB / 0 MB")).toBeInTheDocument();
    act(() => shell.emit("install-progress", { simulator: "next", phase: "install", downloaded: 8, total: 8 }));
    expect(screen.getAllByText("Installing Talvenor…")).toHaveLength(2);
    await act(async () => install.reject("An installation is already in progress. Please wait."));
    expect(screen.getByRole("alert")).toHaveTextContent("An installation is already in progress. Please wait.");
    expect(document.querySelector(".progress")).toBeNull();
    expect(shell.argsOf("install_update")).toEqual([{ simulator: "next" }]);
  });

  it("refreshes the installation after an update and offers Play", async () => {
    const page = await home(installation({ installed_version: "1.0.0", game_installed: true }));
    await waitFor(() => expect(primary()).toHaveTextContent("Update Talvenor"));
    shell.on("install_update", () => {
      page.setState(signedInState(installation({ installed_version: manifest.version, game_installed: true })));
      return manifest.version;
    });
    fireEvent.click(primary());
    await waitFor(() => expect(primary()).toHaveTextContent("Play Talvenor"));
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
    expect(primary()).toHaveTextContent("Checking release…");
    await act(async () => newer.resolve({ version: "3.0.0", sizeBytes: 0 }));
    await act(async () => older.resolve({ version: "9.9.9", sizeBytes: 5 }));
    expect(screen.getByText("3.0.0")).toBeInTheDocument();
    expect(primary()).toHaveTextContent("Install Talvenor · 0 MB");

    shell.on("get_manifest", () => {
      throw "HTTP status server error (502 Bad Gateway) for url (http://x/)";
    });
    forgetSecond();
    await screen.findByText("Couldn’t check for Talvenor updates.");
    expect(screen.getByText("Retry to check the download.")).toBeInTheDocument();
    expect(primary()).toHaveTextContent("Install Talvenor · 0 MB");
    expect(primary()).toBeDisabled();
    expect(screen.queryByText(/502/)).toBeNull();

    shell.on("get_manifest", () => manifest);
    fireEvent.click(screen.getByRole("button", { name: "Retry release check" }));
    await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
    expect(primary()).toBeEnabled();
  });

  it("does nothing when the folder chooser is cancelled, and sends the chosen folder otherwise", async () => {
    await home();
    shell.on("plugin:dialog|open", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Change…" }));
    await waitFor(() => expect(shell.commandsSent()).toContain("plugin:dialog|open"));
    expect(shell.argsOf("plugin:dialog|open")).toEqual([
      { options: { title: "Choose where to install Talvenor Next", directory: true, multiple: false } },
    ]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Change…" })).toBeEnabled());
    expect(shell.commandsSent()).not.toContain("set_install_location");

    shell.on("plugin:dialog|open", () => "/mnt/games");
    shell.on("set_install_location", () => {
      throw "The folder /mnt/games is not writable.";
    });
    fireEvent.click(screen.getByRole("button", { name: "Change…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The folder /mnt/games is not writable.");
    expect(shell.argsOf("set_install_location")).toEqual([{ parent: "/mnt/games", simulator: "next" }]);
  });

  it("opens the pilot profile, and shows the opener's failure", async () => {
    await home();
    shell.on("plugin:opener|open_url", () => {
      throw "Not allowed to open url";
    });
    fireEvent.click(screen.getByRole("button", { name: "Online pilot profile ↗" }));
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
    fireEvent.click(screen.getByRole("button", { name: "＋ Add account" }));
    type("Email", "half@typed.example");
    type("Password", "half typed");
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Kestrel")).toBeInTheDocument();
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: "＋ Add account" }));
    expect(screen.getByLabelText("Email")).toHaveValue("");
    expect(screen.getByLabelText("Email")).toHaveFocus();
    expect(screen.getByLabelText("Password")).toHaveValue("");
    expect(screen.getByRole("button", { name: "Sign in" })).toHaveAttribute("type", "submit");
  });

  it("asks for the password of an account that needs one in the sign-in form, and comes back to the pilot", async () => {
    const page = await home();
    shell.on("switch_account", () => {
      throw "password_required";
    });
    fireEvent.click(accountButton());
    expect(screen.getByRole("button", { name: /^second@example\.com/ })).toHaveTextContent("Password");
    fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));
    const password = await screen.findByLabelText("Password");
    expect(password).toHaveFocus();
    expect(password).toHaveValue("");
    expect(screen.getByLabelText("Email")).toHaveValue("second@example.com");
    expect(screen.getByRole("button", { name: "Sign in" })).toHaveAttribute("type", "submit");
    expect(errorText()).toBeNull();
    expect(shell.argsOf("switch_account")).toEqual([{ email: "second@example.com", password: null }]);

    // Cancel: the signed-in pilot is back as it was, with nothing asked again.
    const sent = shell.calls.length;
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Kestrel")).toBeInTheDocument();
    expect(screen.queryByText("Loading your pilot…")).toBeNull();
    expect(document.querySelector(".acct-email")).toHaveTextContent(EMAIL);

    // Again, and this time the password. The prompt switches to that account, which keeps
    // its saved choice to be remembered, and the previous pilot leaves the panel at once:
    // here the new pilot's record never comes.
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));
    expect(await screen.findByLabelText("Password")).toHaveFocus();
    expect(screen.queryByText("Remember me on this device")).toBeNull();
    type("Password", " wing pw ");
    shell.on("switch_account", (args) => {
      if (args.password === null) throw "password_required";
      page.setState(signedInState(undefined, "second@example.com"));
      return "second@example.com";
    });
    shell.on("get_pilot_record", () => {
      throw "error sending request";
    });
    fireEvent.submit(document.querySelector("form")!);
    await waitFor(() =>
      expect(shell.commandsSent().slice(sent)).toEqual([
        "switch_account",
        "switch_account",
        "auth_state",
        "get_manifest",
        "get_pilot_record",
      ]),
    );
    expect(shell.argsOf("switch_account")[2]).toStrictEqual({ email: "second@example.com", password: " wing pw " });
    expect(await screen.findByRole("alert")).toHaveTextContent("error sending request");
    expect(document.querySelector(".acct-email")).toHaveTextContent("second@example.com");
    expect(screen.getByText("Loading your pilot…")).toBeInTheDocument();
    expect(screen.queryByText("Kestrel")).toBeNull();
    expect(screen.queryByRole("button", { name: "Online pilot profile ↗" })).toBeNull();
  });

  it("shows a wrong password in the prompt and keeps it open", async () => {
    await home();
    shell.on("switch_account", (args) => {
      if (args.password === null) throw "password_required";
      throw "Invalid login credentials";
    });
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));
    fireEvent.change(await screen.findByLabelText("Password"), { target: { value: "wrong" } });
    fireEvent.submit(document.querySelector("form")!);
    await waitFor(() => expect(errorText()).toBe("Invalid login credentials"));
    expect(screen.getByLabelText("Email")).toHaveValue("second@example.com");
    expect(screen.getByLabelText("Password")).toHaveValue("wrong");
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

  it("keeps the previous account and puts its pilot back when a switch fails and the launcher still names it", async () => {
    await home();
    shell.on("switch_account", () => {
      throw "Invalid Refresh Token: Refresh Token Not Found";
    });
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Invalid Refresh Token: Refresh Token Not Found");
    expect(await screen.findByText("Kestrel")).toBeInTheDocument();
    expect(screen.queryByText("Loading your pilot…")).toBeNull();
    expect(document.querySelector(".acct-email")).toHaveTextContent(EMAIL);
  });
});

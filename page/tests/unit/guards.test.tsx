// What the page must never let through: a password in clear, a second request of an operation
// that is still running (or while an install runs), fields changed on their way out, a form
// that keeps the last player's entries, and a view that changes before the native answer.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import * as shell from "./fake-shell";
import { deferred, installation, launcher, renderPage, signedInState, signedOutState } from "./harness";

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = () => fireEvent.submit(document.querySelector("form")!);
const errorText = () => document.querySelector(".error")?.textContent ?? null;
const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;

async function signInPage(state = signedOutState()) {
  const page = launcher(state);
  renderPage();
  await waitFor(() => expect(shell.commandsSent()).toContain("auth_state"));
  return page;
}

async function home() {
  const page = launcher(signedInState(installation()));
  renderPage();
  await screen.findByText("Kestrel");
  await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
  return page;
}

describe("password fields", () => {
  it("never show their text, in the sign-in form and in a saved account's prompt", async () => {
    await signInPage(signedOutState(["ready@example.com", "locked@example.com"]));
    shell.on("switch_account", () => {
      throw "password_required";
    });
    fireEvent.click(screen.getByText("locked@example.com"));
    const prompt = await screen.findByPlaceholderText("Password");
    expect(prompt).toHaveAttribute("type", "password");
    fireEvent.click(screen.getByRole("button", { name: "＋ Add another account" }));
    expect(screen.getByLabelText("Password")).toHaveAttribute("type", "password");
  });
});

describe("one request at a time", () => {
  it("sends one install however often the button is pressed while it runs", async () => {
    await home();
    const install = deferred<string>();
    shell.on("install_update", () => install.promise);
    fireEvent.click(primary());
    fireEvent.click(primary());
    expect(shell.argsOf("install_update")).toHaveLength(1);
    await act(async () => install.reject("An installation is already in progress. Please wait."));
  });

  it("forgets no account from the menu while an install runs", async () => {
    await home();
    const install = deferred<string>();
    shell.on("install_update", () => install.promise);
    shell.on("remove_account", () => null);
    fireEvent.click(document.querySelector<HTMLButtonElement>(".acct-btn")!);
    const forget = screen.getByTitle("Forget this account");
    fireEvent.click(primary());
    fireEvent.click(forget);
    expect(shell.argsOf("remove_account")).toHaveLength(0);
    await act(async () => install.reject("An installation is already in progress. Please wait."));
  });

  it.each<[string, string, () => Promise<void>, () => HTMLElement]>([
    [
      "✕ in the account menu",
      "remove_account",
      async () => {
        await home();
        fireEvent.click(document.querySelector<HTMLButtonElement>(".acct-btn")!);
      },
      () => screen.getByRole("button", { name: "Forget second@example.com" }),
    ],
    [
      "✕ in the roster",
      "remove_account",
      () => signInPage(signedOutState(["one@example.com", "two@example.com"])).then(() => undefined),
      () => screen.getAllByTitle("Forget this account")[1]!,
    ],
    [
      "Sign out",
      "sign_out",
      async () => {
        await home();
        fireEvent.click(document.querySelector<HTMLButtonElement>(".acct-btn")!);
      },
      () => screen.getByRole("button", { name: "Sign out" }),
    ],
  ])("sends one command for a double click on %s", async (_, cmd, arrive, control) => {
    await arrive();
    const answer = deferred<null>();
    shell.on(cmd, () => answer.promise);
    fireEvent.click(control());
    fireEvent.click(control());
    expect(shell.argsOf(cmd)).toHaveLength(1);
    await act(async () => answer.resolve(null));
    await waitFor(() => expect(shell.argsOf("auth_state").length).toBeGreaterThan(1));
    expect(shell.argsOf(cmd)).toHaveLength(1);
  });

  it("asks for one reset link while the first request runs", async () => {
    await signInPage();
    const resetting = deferred<null>();
    shell.on("reset_password", () => resetting.promise);
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    type("Email", "x@example.com");
    submit();
    submit();
    expect(shell.argsOf("reset_password")).toEqual([{ email: "x@example.com" }]);
    await act(async () => resetting.resolve(null));
  });
});

describe("fields as typed", () => {
  it("sends sign-up and reset fields unchanged: letter case, inner spaces, a password's spaces", async () => {
    const page = await signInPage();
    shell.on("sign_up", () => {
      page.setState(signedInState());
      return "signed_in";
    });
    shell.on("reset_password", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    type("Email", "Wing.Man@Example.COM");
    submit();
    await waitFor(() => expect(shell.argsOf("reset_password")).toEqual([{ email: "Wing.Man@Example.COM" }]));
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    type("Email", "New.Pilot@Example.COM");
    type("Password", "  two  spaces  ");
    submit();
    await screen.findByText("Kestrel");
    expect(shell.argsOf("sign_up")).toStrictEqual([
      { email: "New.Pilot@Example.COM", password: "  two  spaces  ", remember: true },
    ]);
  });
});

describe("signing out", () => {
  it("leaves neither a typed password nor the last error line in the form", async () => {
    const page = await home();
    // A saved account's password half typed in the form the home view hands over to, then
    // left with Cancel; then an install that fails, which leaves its line.
    shell.on("switch_account", () => {
      throw "password_required";
    });
    fireEvent.click(document.querySelector<HTMLButtonElement>(".acct-btn")!);
    fireEvent.click(screen.getByText("second@example.com"));
    await screen.findByLabelText("Password");
    type("Password", "half typed");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await screen.findByText("Kestrel");
    shell.on("install_update", () => {
      throw "An installation is already in progress. Please wait.";
    });
    fireEvent.click(primary());
    await waitFor(() => expect(errorText()).toBe("An installation is already in progress. Please wait."));
    shell.on("sign_out", () => {
      page.setState(signedOutState());
      return null;
    });
    fireEvent.click(document.querySelector<HTMLButtonElement>(".acct-btn")!);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await screen.findByLabelText("Password");
    expect(screen.getByLabelText("Password")).toHaveValue("");
    expect(errorText()).toBeNull();
  });
});

describe("home view texts", () => {
  it("shows the account menu's caret, hidden from assistive technology", async () => {
    await home();
    const caret = document.querySelector(".acct-btn .acct-caret")!;
    expect(caret.textContent).toBe("▾");
    expect(caret).toHaveAttribute("aria-hidden", "true");
  });
});

describe("the native answer first", () => {
  it("keeps a forgotten account on screen until the native side has answered, and after a refusal", async () => {
    await signInPage(signedOutState(["one@example.com", "two@example.com"]));
    const removing = deferred<null>();
    shell.on("remove_account", () => removing.promise);
    fireEvent.click(screen.getAllByTitle("Forget this account")[0]!);
    expect(screen.getByText("one@example.com")).toBeInTheDocument();
    await act(async () => removing.reject("No such file or directory (os error 2)"));
    expect(screen.getByText("one@example.com")).toBeInTheDocument();
    expect(errorText()).toBe("No such file or directory (os error 2)");
  });
});

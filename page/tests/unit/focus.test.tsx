// Where the keyboard focus goes when the control it was on goes away or is disabled.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import * as shell from "./fake-shell";
import { installation, launcher, manifest, renderPage, signedInState, signedOutState } from "./harness";

const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;
const current = installation({ installed_version: manifest.version, game_installed: true });

describe("keyboard focus", () => {
  it("goes back to the row's pick when the roster's password form is cancelled", async () => {
    launcher(signedOutState(["one@example.com", "two@example.com"]));
    shell.on("switch_account", () => {
      throw "password_required";
    });
    renderPage();
    fireEvent.click(await screen.findByRole("button", { name: /^two@example\.com/ }));
    expect(await screen.findByPlaceholderText("Password")).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(await screen.findByRole("button", { name: /^two@example\.com/ })).toHaveFocus();
  });

  it.each<[string, () => Promise<void>, () => HTMLElement]>([
    [
      "Play",
      async () => {
        launcher(signedInState(current));
        shell.on("launch_game", () => null);
        renderPage();
        fireEvent.click(await screen.findByRole("button", { name: "Play Talvenor" }));
        await waitFor(() => expect(shell.argsOf("launch_game")).toHaveLength(1));
      },
      () => screen.getByRole("button", { name: "Play Talvenor" }),
    ],
    [
      "a switch from the account menu",
      async () => {
        const page = launcher(signedInState());
        renderPage();
        await screen.findByText("Kestrel");
        shell.on("switch_account", () => {
          page.setState(signedInState(undefined, "second@example.com"));
          return "second@example.com";
        });
        fireEvent.click(document.querySelector<HTMLButtonElement>(".acct-btn")!);
        const menu = within(document.querySelector<HTMLElement>(".acct-menu")!);
        fireEvent.click(menu.getByRole("button", { name: /^second@example\.com/ }));
        await waitFor(() => expect(document.querySelector(".acct-email")).toHaveTextContent("second@example.com"));
      },
      () => document.querySelector<HTMLButtonElement>(".acct-btn")!,
    ],
    [
      "a sign-in",
      async () => {
        const page = launcher(signedOutState());
        shell.on("sign_in", () => {
          page.setState(signedInState());
          return "signed_in";
        });
        renderPage();
        fireEvent.change(await screen.findByLabelText("Email"), { target: { value: "pilot@example.com" } });
        fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
        fireEvent.submit(document.querySelector("form")!);
        await screen.findByText("Kestrel");
      },
      () => screen.getByRole("button", { name: "Install Talvenor · 1.1 GB" }),
    ],
    [
      "a release check retried with success",
      async () => {
        launcher(signedInState());
        shell.on("get_manifest", () => {
          throw "error sending request";
        });
        renderPage();
        const retry = await screen.findByRole("button", { name: "Retry release check" });
        shell.on("get_manifest", () => manifest);
        fireEvent.click(retry);
        await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
      },
      () => screen.getByRole("button", { name: "Install Talvenor · 1.1 GB" }),
    ],
    [
      "a release check retried that fails again",
      async () => {
        launcher(signedInState());
        shell.on("get_manifest", () => {
          throw "error sending request";
        });
        renderPage();
        fireEvent.click(await screen.findByRole("button", { name: "Retry release check" }));
        await waitFor(() => expect(shell.argsOf("get_manifest")).toHaveLength(2));
        await screen.findByRole("button", { name: "Retry release check" });
      },
      () => screen.getByRole("button", { name: "Retry release check" }),
    ],
  ])("lands on the control a player looks at next after %s", async (_, act, next) => {
    await act();
    await waitFor(() => expect(next()).toHaveFocus());
  });
});

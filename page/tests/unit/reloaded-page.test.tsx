// A page loaded again after its web process ended, while an install that the page before it
// started still runs: it learns of the install from its progress and of its end from the
// shell's "install-ended" (docs/bridge.md).
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import * as shell from "./fake-shell";
import { deferred, installation, launcher, manifest, renderPage, signedInState, signedOutState } from "./harness";

const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;
const accountButton = () => document.querySelector<HTMLButtonElement>(".acct-btn")!;
const emit = (event: string, payload: object) => act(() => shell.emit(event, payload));

async function reloadedPage() {
  const page = launcher(signedInState());
  renderPage();
  await screen.findByText("Kestrel");
  await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
  await waitFor(() => expect(shell.listenerCount("install-ended")).toBe(1));
  emit("install-progress", { simulator: "next", phase: "download", downloaded: 1, total: 8 });
  expect(screen.getByRole("progressbar", { name: "Talvenor installation" })).toHaveAttribute("aria-valuenow", "13");
  expect(primary()).toHaveTextContent("Installing Talvenor…");
  expect(primary()).toBeDisabled();
  expect(accountButton()).toBeDisabled();
  return page;
}

describe("an install that a page before this one started", () => {
  it("holds the page until it fails, and shows its failure", async () => {
    await reloadedPage();
    emit("install-ended", { simulator: "next", ok: false, value: "download failed: Timeout was reached" });
    expect(screen.getByRole("alert")).toHaveTextContent("download failed: Timeout was reached");
    expect(document.querySelector(".progress")).toBeNull();
    expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB");
    expect(primary()).toBeEnabled();
    expect(accountButton()).toBeEnabled();
  });

  it("reads the installation again when it is done", async () => {
    const page = await reloadedPage();
    page.setState(signedInState(installation({ installed_version: manifest.version, game_installed: true })));
    emit("install-progress", { simulator: "next", phase: "done", downloaded: 0, total: 0 });
    await waitFor(() => expect(primary()).toHaveTextContent("Play Talvenor"));
    expect(primary()).toBeEnabled();
    expect(document.querySelector(".game-versions dd")).toHaveTextContent("2.1.0");
    expect(document.querySelector(".progress")).toBeNull();
    // Its answer, handed over after the "done", changes nothing more.
    emit("install-ended", { simulator: "next", ok: true, value: "2.1.0" });
    await waitFor(() => expect(shell.argsOf("auth_state")).toHaveLength(3));
    expect(primary()).toHaveTextContent("Play Talvenor");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("is read again when it ended before its progress reached this page", async () => {
    const page = launcher(signedInState());
    renderPage();
    await screen.findByText("Kestrel");
    await waitFor(() => expect(shell.listenerCount("install-ended")).toBe(1));
    page.setState(signedInState(installation({ installed_version: manifest.version, game_installed: true })));
    emit("install-ended", { simulator: "next", ok: true, value: "2.1.0" });
    await waitFor(() => expect(primary()).toHaveTextContent("Play Talvenor"));
  });
});

describe("a self-update offered while an install runs", () => {
  const offer = { version: "1.2.0", rid: 7 };

  it.each<[string, () => Promise<() => Promise<void>>]>([
    [
      "the install of the page before this one",
      async () => {
        launcher(signedInState());
        const check = deferred<typeof offer>();
        shell.on("plugin:updater|check", () => check.promise);
        renderPage();
        await waitFor(() => expect(shell.listenerCount("install-ended")).toBe(1));
        emit("install-progress", { simulator: "next", phase: "download", downloaded: 0, total: 0 });
        await act(async () => check.resolve(offer));
        await screen.findByText("Kestrel");
        expect(primary()).toHaveTextContent("Installing Talvenor…");
        return async () => emit("install-ended", { simulator: "next", ok: true, value: "2.1.0" });
      },
    ],
    [
      "an install started from this page during the check",
      async () => {
        const page = launcher(signedOutState());
        const check = deferred<typeof offer>();
        shell.on("plugin:updater|check", () => check.promise);
        shell.on("sign_in", () => {
          page.setState(signedInState());
          return "signed_in";
        });
        const install = deferred<string>();
        shell.on("install_update", () => install.promise);
        renderPage();
        fireEvent.change(await screen.findByLabelText("Email"), { target: { value: "pilot@example.com" } });
        fireEvent.submit(document.querySelector("form")!);
        await screen.findByText("Kestrel");
        await waitFor(() => expect(primary()).toHaveTextContent("Install Talvenor · 1.1 GB"));
        fireEvent.click(primary());
        await act(async () => check.resolve(offer));
        return async () => act(async () => install.resolve("2.1.0"));
      },
    ],
  ])("waits until %s has ended", async (_, arrange) => {
    shell.on("plugin:updater|download_and_install", () => deferred<null>().promise);
    const endInstall = await arrange();
    await waitFor(() => expect(shell.argsOf("auth_state").length).toBeGreaterThan(0));
    await act(async () => undefined);
    expect(shell.commandsSent()).not.toContain("plugin:updater|download_and_install");
    expect(screen.queryByText(/^Updating launcher/)).toBeNull();

    await endInstall();
    expect(await screen.findByText("Updating launcher to 1.2.0…")).toBeInTheDocument();
    expect(shell.argsOf("plugin:updater|download_and_install")).toHaveLength(1);
  });
});

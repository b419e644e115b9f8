import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";

import type { DownloadEvent } from "../../src/shell";
import * as shell from "./fake-shell";
import { deferred, launcher, manifest, renderPage, signedInState, signedOutState } from "./harness";

const progressLabel = () => document.querySelector(".progress-label")?.textContent;

describe("start-up", () => {
  it.each([
    ["no update is offered", () => null],
    [
      "the update check fails",
      () => {
        throw "error sending request for url (http://127.0.0.1:1/)";
      },
    ],
  ])("goes straight to auth_state when %s", async (_, check) => {
    launcher(signedOutState());
    shell.on("plugin:updater|check", check);
    renderPage();
    await waitFor(() => expect(shell.commandsSent()).toContain("auth_state"));
    expect(shell.commandsSent().slice(0, 2)).toEqual(["plugin:updater|check", "auth_state"]);
    expect(document.querySelector(".progress")).toBeNull();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeInTheDocument();
    expect(document.querySelector(".info")).toBeNull();
  });

  it("runs once under strict mode and asks for the release and the pilot when someone is signed in", async () => {
    launcher(signedInState());
    renderPage();
    await screen.findByText("Kestrel");
    expect(shell.commandsSent().sort()).toEqual(
      ["plugin:updater|check", "auth_state", "get_manifest", "get_pilot_record"].sort(),
    );
    expect(shell.argsOf("get_manifest")).toEqual([{ simulator: "next" }]);
    expect(shell.argsOf("get_pilot_record")).toEqual([{}]);
  });

  it("stays on the sign-in form, with no text, when auth_state fails", async () => {
    launcher(signedOutState());
    shell.on("auth_state", () => {
      throw "broken";
    });
    renderPage();
    await waitFor(() => expect(shell.commandsSent()).toContain("auth_state"));
    expect(shell.commandsSent()).not.toContain("get_pilot_record");
    expect(screen.getByLabelText("Email")).toBeInTheDocument();
    expect(document.querySelector(".error")).toBeNull();
  });

  it("shows the roster, without loading account data, when nobody is signed in", async () => {
    launcher(signedOutState(["one@example.com"]));
    renderPage();
    await screen.findByText("Choose a pilot");
    expect(shell.commandsSent()).not.toContain("get_manifest");
  });
});

describe("self-update", () => {
  function offer() {
    const install = deferred<null>();
    let send: (message: DownloadEvent) => void = () => undefined;
    launcher(signedOutState());
    shell.on("plugin:updater|check", () => ({ version: "1.2.0", rid: 7 }));
    shell.on("plugin:updater|download_and_install", (args) => {
      send = args.onEvent as (message: DownloadEvent) => void;
      return install.promise;
    });
    shell.on("plugin:process|restart", () => null);
    renderPage();
    return { install, send: (message: DownloadEvent) => act(() => send(message)) };
  }

  it("shows the download percentage and restarts when the update is installed", async () => {
    const { install, send } = offer();
    await waitFor(() => expect(progressLabel()).toBe("Updating launcher to 1.2.0…"));
    expect(document.querySelector(".fill.indet")).not.toBeNull();
    expect(screen.getByAltText("Talvenor Simulator")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();

    send({ event: "Started", data: { contentLength: 8 } });
    send({ event: "Progress", data: { chunkLength: 1 } });
    expect(progressLabel()).toBe("Updating launcher to 1.2.0… 13%");
    // Each message tells only its own chunk: the page adds them up.
    send({ event: "Progress", data: { chunkLength: 2 } });
    expect(progressLabel()).toBe("Updating launcher to 1.2.0… 38%");
    send({ event: "Progress", data: { chunkLength: 20 } });
    expect(progressLabel()).toBe("Updating launcher to 1.2.0… 100%");
    send({ event: "Finished" });
    expect(progressLabel()).toBe("Restarting…");

    await act(async () => install.resolve(null));
    await waitFor(() => expect(shell.commandsSent()).toContain("plugin:process|restart"));
    expect(shell.commandsSent()).not.toContain("auth_state");
    expect(progressLabel()).toBe("Restarting…");
  });

  it("shows 0% while the size is not announced", async () => {
    const { send } = offer();
    await waitFor(() => expect(progressLabel()).toBe("Updating launcher to 1.2.0…"));
    send({ event: "Started", data: { contentLength: null } });
    send({ event: "Progress", data: { chunkLength: 4096 } });
    expect(progressLabel()).toBe("Updating launcher to 1.2.0… 0%");
  });

  it.each([
    ["the extension's text", "signature verification failed", "unknown error"],
    ["an exception raised in the page", new Error("channel closed"), "channel closed"],
  ])("goes on with the current version when the install fails with %s", async (_, failure, reason) => {
    const { install, send } = offer();
    await waitFor(() => expect(progressLabel()).toBe("Updating launcher to 1.2.0…"));
    send({ event: "Finished" });
    expect(progressLabel()).toBe("Restarting…");
    await act(async () => install.reject(failure));
    await waitFor(() => expect(shell.commandsSent()).toContain("auth_state"));
    expect(document.querySelector(".progress")).toBeNull();
    expect(document.querySelector(".info")).toHaveTextContent(
      `Launcher update to 1.2.0 couldn't be applied (${reason}). Continuing with the current version — reinstall from talvenor.com to update.`,
    );
    expect(shell.commandsSent()).not.toContain("plugin:process|restart");
  });

  it("goes on when the restart request fails", async () => {
    const { install } = offer();
    shell.on("plugin:process|restart", () => {
      throw "Command plugin:process|restart not allowed by ACL";
    });
    await act(async () => install.resolve(null));
    await waitFor(() => expect(shell.commandsSent()).toContain("auth_state"));
    expect(document.querySelector(".info")?.textContent).toContain("(unknown error)");
  });
});

describe("install progress", () => {
  const event = (payload: object) => act(() => shell.emit("install-progress", payload));

  it("keeps the last event of next and drops those of classic or of no simulator", async () => {
    launcher(signedInState());
    renderPage();
    await screen.findByText("Kestrel");
    await waitFor(() => expect(shell.listenerCount("install-progress")).toBe(1));

    event({ phase: "download", downloaded: 1, total: 2 });
    event({ simulator: "classic", phase: "download", downloaded: 1, total: 2 });
    expect(document.querySelector(".progress")).toBeNull();

    event({ simulator: "next", phase: "download", downloaded: 524288, total: 1073741824 });
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "0");
    expect(progressLabel()).toBe("Downloading 0% · 1 MB / 1.0 GB");
    event({ simulator: "next", phase: "done", downloaded: 0, total: 0 });
    expect(document.querySelector(".progress")).toBeNull();
  });

  it("ends its subscription when the page goes away", async () => {
    launcher(signedOutState());
    const page = renderPage();
    await waitFor(() => expect(shell.listenerCount("install-progress")).toBe(1));
    page.unmount();
    expect(shell.listenerCount("install-progress")).toBe(0);
  });
});

describe("pilot record on focus", () => {
  // The page listens from an effect, after it has drawn; focus is fired only once the set-up
  // that the test means is in place.
  let added: MockInstance<typeof window.addEventListener>;
  let removed: MockInstance<typeof window.removeEventListener>;
  beforeEach(() => {
    added = vi.spyOn(window, "addEventListener");
    removed = vi.spyOn(window, "removeEventListener");
  });
  afterEach(() => {
    added.mockRestore();
    removed.mockRestore();
  });
  const setUps = () => added.mock.calls.filter(([type]) => type === "focus").length;
  const takenDown = () => removed.mock.calls.filter(([type]) => type === "focus").length;
  async function listening(after = 0) {
    await waitFor(() => {
      expect(setUps()).toBeGreaterThan(after);
      expect(setUps() - takenDown()).toBe(1);
    });
    return setUps();
  }

  async function signedInPage() {
    launcher(signedInState());
    renderPage();
    await screen.findByText("Kestrel");
    await listening();
    return () => shell.argsOf("get_pilot_record").length;
  }

  it("asks again on focus, one request at a time, and replaces the record", async () => {
    const requests = await signedInPage();
    const answer = deferred<object>();
    shell.on("get_pilot_record", () => answer.promise);
    fireEvent.focus(window);
    fireEvent.focus(window);
    expect(requests()).toBe(2);
    await act(async () => answer.resolve({ callsign: "Osprey", simSeconds: 60, qualified: false, url: null }));
    expect(await screen.findByText("Osprey")).toBeInTheDocument();
    fireEvent.focus(window);
    expect(requests()).toBe(3);
  });

  it("asks nothing while the page is hidden", async () => {
    const requests = await signedInPage();
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    try {
      fireEvent.focus(window);
      expect(requests()).toBe(1);
    } finally {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
    }
  });

  it("asks nothing while an operation holds the page busy", async () => {
    shell.on("get_manifest", () => manifest);
    launcher(signedInState({ installed_version: manifest.version, game_installed: true, install_path: "/g" }));
    renderPage();
    await screen.findByText("Kestrel");
    const requests = () => shell.argsOf("get_pilot_record").length;
    const launch = deferred<null>();
    shell.on("launch_game", () => launch.promise);
    const idle = await listening();
    fireEvent.click(await screen.findByRole("button", { name: "Play Talvenor" }));
    await screen.findByRole("button", { name: "Launching Talvenor…" });
    const held = await listening(idle);
    fireEvent.focus(window);
    expect(requests()).toBe(1);
    await act(async () => launch.resolve(null));
    await screen.findByRole("button", { name: "Play Talvenor" });
    await listening(held);
    fireEvent.focus(window);
    expect(requests()).toBe(2);
  });

  it("ignores a failure, and drops an answer that arrives after a switch of account", async () => {
    const requests = await signedInPage();
    shell.on("get_pilot_record", () => {
      throw "The session for x expired. Please sign in again.";
    });
    fireEvent.focus(window);
    await waitFor(() => expect(requests()).toBe(2));
    expect(shell.commandsSent()).not.toContain("sign_out");
    expect(screen.getByText("Kestrel")).toBeInTheDocument();
    expect(document.querySelector(".info")).toBeNull();

    const late = deferred<object>();
    shell.on("get_pilot_record", () => late.promise);
    fireEvent.focus(window);
    shell.on("switch_account", () => "second@example.com");
    shell.on("auth_state", () => signedInState(undefined, "second@example.com"));
    shell.on("get_pilot_record", () => ({ callsign: "Osprey", simSeconds: null, qualified: false, url: null }));
    fireEvent.click(document.querySelector(".acct-btn")!);
    fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));
    await screen.findByText("Osprey");
    await act(async () => late.resolve({ callsign: "Late", simSeconds: 1, qualified: false, url: null }));
    expect(screen.queryByText("Late")).toBeNull();
    expect(screen.getByText("Osprey")).toBeInTheDocument();
  });
});

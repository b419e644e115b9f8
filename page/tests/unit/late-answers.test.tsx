// Answers that arrive after the page has moved on: a pilot record asked for before a switch,
// a refused password in the home view's prompt, a pilot request that failed before the
// launcher could answer it.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";

import type { PilotRecord } from "../../src/model";
import * as shell from "./fake-shell";
import { deferred, EMAIL, launcher, pilot, renderPage, signedInState } from "./harness";

const SECOND = "second@example.com";
const osprey: PilotRecord = { callsign: "Osprey", simSeconds: 60, qualified: false, url: "https://talvenor.com/p/2" };
const accountEmail = () => document.querySelector(".acct-email")?.textContent;
const openMenu = () => fireEvent.click(document.querySelector(".acct-btn")!);
const pickSecond = () => fireEvent.click(screen.getByRole("button", { name: /^second@example\.com/ }));

describe("a pilot request made before a switch", () => {
  it.each<[string, (late: ReturnType<typeof deferred<PilotRecord>>) => void]>([
    ["its record", (late) => late.resolve(pilot)],
    ["its expiry", (late) => late.reject(`The session for ${EMAIL} expired. Please sign in again.`)],
    ["its failure", (late) => late.reject("error sending request")],
  ])("changes nothing when %s comes after the switch", async (_, answerLate) => {
    const page = launcher(signedInState());
    const late = deferred<PilotRecord>();
    shell.on("get_pilot_record", () => late.promise);
    shell.on("sign_out", () => null);
    renderPage();
    // Start-up's request is still out, and nothing holds the page: the menu is live.
    await screen.findByText("Loading your pilot…");
    expect(accountEmail()).toBe(EMAIL);
    shell.on("switch_account", () => {
      page.setState(signedInState(undefined, SECOND));
      return SECOND;
    });
    shell.on("get_pilot_record", () => osprey);
    openMenu();
    pickSecond();
    await screen.findByText("Osprey");

    await act(async () => answerLate(late));
    expect(screen.getByText("Osprey")).toBeInTheDocument();
    expect(screen.queryByText("Kestrel")).toBeNull();
    expect(accountEmail()).toBe(SECOND);
    expect(shell.commandsSent()).not.toContain("sign_out");
    expect(document.querySelector(".info")).toBeNull();
    expect(document.querySelector(".error")).toBeNull();
    shell.on("plugin:opener|open_url", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Online pilot profile ↗" }));
    await waitFor(() => expect(shell.argsOf("plugin:opener|open_url")).toEqual([{ url: "https://talvenor.com/p/2" }]));
  });
});

describe("the home view's password prompt", () => {
  it("shows the signed-in pilot again on Cancel after a refused password", async () => {
    launcher(signedInState());
    renderPage();
    await screen.findByText("Kestrel");
    shell.on("switch_account", (args) => {
      if (args.password === null) throw "password_required";
      throw "Invalid login credentials";
    });
    openMenu();
    pickSecond();
    fireEvent.change(await screen.findByLabelText("Password"), { target: { value: "wrong" } });
    fireEvent.submit(document.querySelector("form")!);
    await screen.findByText("Invalid login credentials");

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(await screen.findByText("Kestrel")).toBeInTheDocument();
    expect(screen.queryByText("Loading your pilot…")).toBeNull();
    expect(accountEmail()).toBe(EMAIL);
    expect(document.querySelector(".error")).toBeNull();
  });
});

describe("a pilot request that failed at start-up", () => {
  let added: MockInstance<typeof window.addEventListener>;
  beforeEach(() => {
    added = vi.spyOn(window, "addEventListener");
  });
  afterEach(() => added.mockRestore());

  it("gives way to the record of a later focus refresh, and its red line goes", async () => {
    launcher(signedInState());
    shell.on("get_pilot_record", () => {
      throw "The system keyring did not answer. Unlock it and try again.";
    });
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "The system keyring did not answer. Unlock it and try again.",
    );
    await waitFor(() => expect(added.mock.calls.some(([type]) => type === "focus")).toBe(true));

    shell.on("get_pilot_record", () => pilot);
    fireEvent.focus(window);
    expect(await screen.findByText("Kestrel")).toBeInTheDocument();
    expect(screen.queryByText("Loading your pilot…")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("leaves a red line that another operation wrote since", async () => {
    launcher(signedInState());
    shell.on("get_pilot_record", () => {
      throw "The system keyring did not answer. Unlock it and try again.";
    });
    shell.on("plugin:opener|open_url", () => {
      throw "Not allowed to open url";
    });
    renderPage();
    await screen.findByRole("alert");
    await waitFor(() => expect(added.mock.calls.some(([type]) => type === "focus")).toBe(true));
    shell.on("get_pilot_record", () => pilot);
    fireEvent.focus(window);
    await screen.findByText("Kestrel");
    fireEvent.click(screen.getByRole("button", { name: "Online pilot profile ↗" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Not allowed to open url"));
    fireEvent.focus(window);
    await waitFor(() => expect(shell.argsOf("get_pilot_record")).toHaveLength(3));
    await act(async () => undefined);
    expect(screen.getByRole("alert")).toHaveTextContent("Not allowed to open url");
  });
});

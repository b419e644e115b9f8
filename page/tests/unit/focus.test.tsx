// Where the keyboard focus goes when the control it was on goes away.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import * as shell from "./fake-shell";
import { launcher, renderPage, signedOutState } from "./harness";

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
});

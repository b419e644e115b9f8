// The page's real bindings of the shell's extensions (the other suites replace the module with
// a stand-in), against a stand-in for the bridge that the shell injects: the command keys and
// argument objects that reach the native side, and the answers that come back unchanged.
import { afterEach, describe, expect, it, vi } from "vitest";

const shell = await vi.importActual<typeof import("../../src/shell")>("../../src/shell");

function bridge(answer: (cmd: string) => Promise<unknown>) {
  const invoke = vi.fn<(cmd: string, args: unknown) => Promise<unknown>>((cmd) => answer(cmd));
  window.__TALVENOR__ = { invoke, register: vi.fn(() => 1), unregister: vi.fn() };
  return invoke;
}

afterEach(() => {
  delete window.__TALVENOR__;
});

describe("shell bindings", () => {
  it.each<[string, () => Promise<unknown>, string, object, unknown]>([
    [
      "the folder chooser",
      () => shell.chooseFolder("Choose where to install Talvenor Next"),
      "plugin:dialog|open",
      { options: { title: "Choose where to install Talvenor Next", directory: true, multiple: false } },
      "/mnt/games",
    ],
    ["the opener", () => shell.openUrl("https://talvenor.com/p/1"), "plugin:opener|open_url", { url: "https://talvenor.com/p/1" }, null],
    ["the restart", () => shell.relaunch(), "plugin:process|restart", {}, null],
  ])("%s sends its command with its arguments and answers what the shell answers", async (_, call, cmd, args, answer) => {
    const invoke = bridge(() => Promise.resolve(answer));
    await expect(call()).resolves.toBe(answer);
    expect(invoke.mock.calls).toStrictEqual([[cmd, args]]);
  });

  it("passes a refusal on as the shell's own text", async () => {
    bridge((cmd) => Promise.reject(`Command ${cmd} not allowed by ACL`));
    await expect(shell.openUrl("file:///etc/passwd")).rejects.toBe("Command plugin:opener|open_url not allowed by ACL");
  });
});

// The self-update calls as they reach the bridge: the command keys and the argument names the
// native side reads, written out whole.
import { afterEach, describe, expect, it, vi } from "vitest";

const shell = await vi.importActual<typeof import("../../src/shell")>("../../src/shell");

afterEach(() => {
  delete window.__TALVENOR__;
});

describe("self-update bindings", () => {
  it("send the offer's resource id as rid and the progress channel as onEvent", async () => {
    const invoke = vi.fn<(cmd: string, args: unknown) => Promise<unknown>>((cmd) =>
      Promise.resolve(cmd === "plugin:updater|check" ? { rid: 7, currentVersion: "1.1.0", version: "1.2.0" } : null),
    );
    window.__TALVENOR__ = { invoke, register: vi.fn(() => 3), unregister: vi.fn() };
    const update = await shell.checkForUpdate();
    expect(update).not.toBeNull();
    await update!.download();
    await update!.install();
    await update!.downloadAndInstall();
    await update!.close();
    expect(invoke.mock.calls.map(([cmd, args]) => [cmd, JSON.parse(JSON.stringify(args))])).toStrictEqual([
      ["plugin:updater|check", {}],
      ["plugin:updater|download", { onEvent: { $channel: 3 }, rid: 7 }],
      ["plugin:updater|install", { rid: 7 }],
      ["plugin:updater|download_and_install", { onEvent: { $channel: 3 }, rid: 7 }],
      ["plugin:resources|close", { rid: 7 }],
    ]);
  });
});

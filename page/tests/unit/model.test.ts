import { describe, expect, it } from "vitest";

import {
  canPlay,
  formatSimTime,
  formatSize,
  matchesExpiry,
  needsUpdate,
  percentOf,
  progressPercent,
  type InstallationStatus,
  type ReleaseState,
} from "../../src/model";

describe("formatSize", () => {
  it.each([
    [0, "0 MB"],
    [-5, "0 MB"],
    [524287, "0 MB"],
    [524288, "1 MB"],
    [1073741823, "1024 MB"],
    [1073741824, "1.0 GB"],
    [1234567890, "1.1 GB"],
    [1181116006, "1.1 GB"],
  ])("%d bytes give %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("formatSimTime", () => {
  it.each([
    [null, "—"],
    [undefined, "—"],
    [0, "0m"],
    [29, "0m"],
    [30, "1m"],
    [3599, "60m"],
    [3600, "1.0h"],
    [5400, "1.5h"],
  ])("%s seconds give %s", (seconds, text) => expect(formatSimTime(seconds)).toBe(text));
});

describe("percentages", () => {
  it.each([
    [1, 8, 13],
    [199, 200, 100],
    [1, 3, 33],
    [1, 200, 1],
    [900, 800, 100],
  ])("%d of %d is %d%%", (done, total, percent) => expect(percentOf(done, total)).toBe(percent));

  it("has no install percentage without a progress or a total", () => {
    expect(progressPercent(null)).toBeNull();
    expect(progressPercent({ simulator: "next", phase: "download", downloaded: 5, total: 0 })).toBeNull();
    expect(progressPercent({ simulator: "next", phase: "download", downloaded: 9, total: 4 })).toBe(100);
  });
});

describe("needsUpdate and canPlay", () => {
  const installed = (version: string | null): InstallationStatus => ({
    installed_version: version,
    game_installed: true,
    install_path: "/games",
  });
  const notInstalled: InstallationStatus = { installed_version: null, game_installed: false, install_path: "" };
  const manifest = { version: "2.0.0", sizeBytes: 10 };
  const release = (status: ReleaseState["status"], withManifest = true): ReleaseState => ({
    status,
    manifest: withManifest ? manifest : null,
    error: null,
  });

  it.each<[string, InstallationStatus, ReleaseState, boolean, boolean]>([
    ["same version", installed("2.0.0"), release("ready"), false, true],
    ["older installed", installed("1.9.0"), release("ready"), true, false],
    ["newer installed", installed("3.0.0"), release("ready"), true, false],
    ["no recorded version", installed(null), release("ready"), true, false],
    ["release loading", installed("1.0.0"), release("loading"), false, true],
    ["release check failed", installed("1.0.0"), release("error"), false, true],
    ["release unavailable", installed("1.0.0"), release("unavailable", false), false, false],
    ["empty latest version", installed("1.0.0"), { status: "ready", manifest: { version: "", sizeBytes: 1 }, error: null }, false, true],
    ["not installed", notInstalled, release("ready"), false, false],
  ])("%s", (_, installation, state, update, play) => {
    expect(needsUpdate(installation, state)).toBe(update);
    expect(canPlay(installation, state)).toBe(play);
  });
});

describe("matchesExpiry", () => {
  it.each([
    ["The session for a@b.c expired. Please sign in again.", true],
    ["Enter the password for a@b.c to sign in.", true],
    ["SESSION_EXPIRED", true],
    ["Token EXPIRED", true],
    ["Please Sign In", true],
    ["enter the password", true],
    ["error sending request for url (http://x/)", false],
    ["signin failed", false],
  ])("%s", (text, expected) => expect(matchesExpiry(text)).toBe(expected));
});

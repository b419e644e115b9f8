// Renders the whole page against the fake shell with a signed-in or signed-out launcher.
import { render } from "@testing-library/react";
import { StrictMode } from "react";

import { LauncherApp } from "../../src/LauncherApp";
import type { AuthState, InstallationStatus, Manifest, PilotRecord } from "../../src/model";
import * as shell from "./fake-shell";

export const EMAIL = "Pilot@Example.com";

export const manifest: Manifest = { simulator: "next", version: "2.1.0", downloadUrl: "u", sizeBytes: 1181116006 };

export const pilot: PilotRecord = { callsign: "Kestrel", simSeconds: 5400, qualified: true, url: "https://talvenor.com/p/1" };

export function installation(overrides: Partial<InstallationStatus> = {}): InstallationStatus {
  return { installed_version: null, game_installed: false, install_path: "/home/p/.local/share/talvenor/simulators/next", ...overrides };
}

export function signedInState(next: InstallationStatus = installation(), email = EMAIL): AuthState {
  return {
    email,
    accounts: [
      { email, remember: true, active: true, ready: true },
      { email: "second@example.com", remember: true, active: false, ready: false },
    ],
    installations: { classic: installation(), next },
  };
}

export function signedOutState(emails: string[] = []): AuthState {
  return {
    email: null,
    accounts: emails.map((email, index) => ({ email, remember: true, active: false, ready: index === 0 })),
    installations: { classic: installation(), next: installation() },
  };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// The usual launcher: no self-update offered, the given account state, a release and a record.
export function launcher(state: AuthState, options: { manifest?: Manifest | null; pilot?: PilotRecord } = {}) {
  let current = state;
  shell.on("plugin:updater|check", () => null);
  shell.on("auth_state", () => current);
  shell.on("get_manifest", () => (options.manifest === undefined ? manifest : options.manifest));
  shell.on("get_pilot_record", () => options.pilot ?? pilot);
  return {
    setState(next: AuthState) {
      current = next;
    },
  };
}

export function renderPage() {
  return render(
    <StrictMode>
      <LauncherApp />
    </StrictMode>,
  );
}

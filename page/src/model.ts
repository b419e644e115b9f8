// The records the launcher answers, the page's own records and the values derived from them.
// Everything here is pure, so the views and the tests share one definition of each rule.

export type SimulatorId = "classic" | "next";

export interface InstallationStatus {
  installed_version: string | null;
  game_installed: boolean;
  install_path: string;
}

export interface AccountSummary {
  email: string;
  remember?: boolean;
  active: boolean;
  ready: boolean;
}

export interface AuthState {
  email: string | null;
  accounts?: AccountSummary[] | null;
  installations?: Partial<Record<SimulatorId, InstallationStatus | null>> | null;
}

export interface Manifest {
  simulator?: SimulatorId | null;
  version: string;
  sizeBytes: number;
  [key: string]: unknown;
}

export interface InstallProgress {
  simulator?: SimulatorId | null;
  phase: string;
  downloaded: number;
  total: number;
}

// The end of an install that a page before this one started (its web process ended while the
// install ran): the answer of its `install_update`, handed over by the shell.
export interface InstallEnded {
  simulator: SimulatorId;
  ok: boolean;
  value: unknown;
}

export interface PilotRecord {
  callsign: string | null;
  simSeconds: number | null;
  qualified: boolean;
  url: string | null;
}

export type ReleaseStatus = "loading" | "ready" | "unavailable" | "error";

export interface ReleaseState {
  status: ReleaseStatus;
  manifest: Manifest | null;
  error: string | null;
}

export type PerSimulator<T> = Record<SimulatorId, T>;

export type AuthMode = "signin" | "signup" | "reset";

export const activeSimulators: readonly SimulatorId[] = ["next"];

export const initialReleaseState: ReleaseState = { status: "loading", manifest: null, error: null };

export const defaultInstallation: InstallationStatus = {
  installed_version: null,
  game_installed: false,
  install_path: "",
};

export function isSignedIn(authState: AuthState | null): boolean {
  return authState !== null && typeof authState.email === "string" && authState.email !== "";
}

export function savedAccounts(authState: AuthState | null): AccountSummary[] {
  return authState?.accounts ?? [];
}

export function installationShown(authState: AuthState | null, simulator: SimulatorId): InstallationStatus {
  return authState?.installations?.[simulator] ?? defaultInstallation;
}

export function latestVersion(release: ReleaseState): string | null {
  return release.manifest ? release.manifest.version : null;
}

// Plain inequality of the texts: the launcher offers whatever the service publishes, older
// releases included (a withdrawn build is replaced by going back).
export function needsUpdate(installation: InstallationStatus, release: ReleaseState): boolean {
  const latest = latestVersion(release);
  return (
    installation.game_installed &&
    release.status === "ready" &&
    typeof latest === "string" &&
    latest !== "" &&
    installation.installed_version !== latest
  );
}

export function canPlay(installation: InstallationStatus, release: ReleaseState): boolean {
  return installation.game_installed && !needsUpdate(installation, release) && release.status !== "unavailable";
}

// Whole percent, halves upwards, never above 100.
export function percentOf(done: number, total: number): number {
  return Math.min(100, Math.round((done / total) * 100));
}

export function progressPercent(progress: InstallProgress | null): number | null {
  if (progress === null || !(progress.total > 0)) return null;
  return percentOf(progress.downloaded, progress.total);
}

// toFixed gives the decimal nearest to the binary value, the larger one on a tie.
export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return "0 MB";
  const gigabytes = bytes / 1073741824;
  if (gigabytes >= 1) return `${gigabytes.toFixed(1)} GB`;
  return `${(bytes / 1048576).toFixed(0)} MB`;
}

export function formatSimTime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return "—";
  if (seconds >= 3600) return `${(seconds / 3600).toFixed(1)}h`;
  return `${Math.round(seconds / 60)}m`;
}

// The launcher's commands and the extensions fail with plain texts; anything else (an
// exception raised in the page) is shown in its text form.
export function failureText(failure: unknown): string {
  return typeof failure === "string" ? failure : String(failure);
}

const expiryMarks = ["session_expired", "expired", "sign in", "enter the password"];

export function matchesExpiry(text: string): boolean {
  const lower = text.toLowerCase();
  return expiryMarks.some((mark) => lower.includes(mark));
}

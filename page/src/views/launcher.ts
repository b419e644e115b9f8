// What the views read of the page state and which operations they may start.
import type {
  AccountSummary,
  AuthMode,
  AuthState,
  InstallationStatus,
  InstallProgress,
  PilotRecord,
  ReleaseState,
  SimulatorId,
} from "../model";

export interface Launcher {
  authState: AuthState | null;
  authMode: AuthMode;
  setAuthMode(mode: AuthMode): void;
  emailInput: string;
  setEmailInput(value: string): void;
  passwordInput: string;
  setPasswordInput(value: string): void;
  rememberMe: boolean;
  setRememberMe(value: boolean): void;
  addingAccount: boolean;
  setAddingAccount(value: boolean): void;
  passwordPromptEmail: string | null;
  setPasswordPromptEmail(value: string | null): void;
  rosterPassword: string;
  setRosterPassword(value: string): void;
  accountMenuOpen: boolean;
  setAccountMenuOpen(value: boolean | ((open: boolean) => boolean)): void;
  pilotRecord: PilotRecord | null;
  pilotLoaded: boolean;
  selectedSimulator: SimulatorId;
  busy: boolean;
  errorLine: string | null;
  setErrorLine(value: string | null): void;
  infoLine: string | null;
  progress: InstallProgress | null;
  installing: SimulatorId | null;
  launching: boolean;

  signedIn: boolean;
  accounts: AccountSummary[];
  installation: InstallationStatus;
  release: ReleaseState;
  needsUpdate: boolean;
  canPlay: boolean;
  locked: boolean;
  progressPercent: number | null;

  signIn(): Promise<void>;
  signUp(): Promise<void>;
  resetPassword(): Promise<void>;
  switchAccount(email: string, password?: string): Promise<void>;
  removeAccount(email: string): Promise<void>;
  signOut(): Promise<void>;
  loadRelease(simulator: SimulatorId): Promise<void>;
  installOrUpdate(): Promise<void>;
  chooseInstallLocation(): Promise<void>;
  playGame(): Promise<void>;
  openProfile(): void;
  backToPilot(): Promise<void>;
  // The control that takes the focus once the next view is drawn: the first of the selectors
  // whose element is drawn and enabled.
  returnFocusTo(selectors: string | string[]): void;
}

import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import {
  type AccountSummary,
  canPlay,
  defaultInstallation,
  needsUpdate,
  progressPercent,
  type InstallationStatus,
  type InstallProgress,
  type PilotRecord,
  type ReleaseState,
} from "../../src/model";
import { AccountRoster, SignInForm } from "../../src/views/AccountScreens";
import { AccountMenu, GamePanel, PilotPanel } from "../../src/views/LauncherHome";
import type { Launcher } from "../../src/views/launcher";

interface Situation {
  installation?: InstallationStatus;
  release?: ReleaseState;
  installing?: boolean;
  launching?: boolean;
  busy?: boolean;
  progress?: InstallProgress | null;
  pilotRecord?: PilotRecord | null;
  pilotLoaded?: boolean;
  accounts?: AccountSummary[];
}

function launcher(situation: Situation): Launcher {
  const installation = situation.installation ?? defaultInstallation;
  const release = situation.release ?? { status: "loading", manifest: null, error: null };
  const busy = situation.busy ?? false;
  const progress = situation.progress ?? null;
  return new Proxy(
    {
      authState: null,
      authMode: "signin",
      emailInput: "",
      passwordInput: "",
      rememberMe: true,
      addingAccount: false,
      passwordPromptEmail: null,
      rosterPassword: "",
      accountMenuOpen: false,
      pilotRecord: situation.pilotRecord ?? null,
      pilotLoaded: situation.pilotLoaded ?? false,
      selectedSimulator: "next",
      busy,
      errorLine: null,
      infoLine: null,
      progress,
      installing: situation.installing ? "next" : null,
      launching: situation.launching ?? false,
      signedIn: true,
      accounts: situation.accounts ?? [],
      installation,
      release,
      needsUpdate: needsUpdate(installation, release),
      canPlay: canPlay(installation, release),
      locked: busy || Boolean(situation.installing),
      progressPercent: progressPercent(progress),
    } as unknown as Launcher,
    { get: (target, key: string) => (key in target ? target[key as keyof Launcher] : vi.fn()) },
  );
}

const installed = (version: string | null): InstallationStatus => ({
  installed_version: version,
  game_installed: true,
  install_path: "C:\\Games\\Talvenor",
});
const manifest = { version: "2.0.0", sizeBytes: 1073741824 };
const ready: ReleaseState = { status: "ready", manifest, error: null };
const unavailable: ReleaseState = { status: "unavailable", manifest: null, error: null };
const failedAfterSuccess: ReleaseState = { status: "error", manifest, error: "offline" };
const failed: ReleaseState = { status: "error", manifest: null, error: "offline" };
const loading: ReleaseState = { status: "loading", manifest: null, error: null };

const primary = () => document.querySelector<HTMLButtonElement>(".game-primary")!;

describe("primary button", () => {
  it.each<[string, Situation, string, boolean]>([
    ["installed and current", { installation: installed("2.0.0"), release: ready }, "Play Talvenor", true],
    ["installed and current, busy otherwise", { installation: installed("2.0.0"), release: ready, busy: true }, "Play Talvenor", false],
    ["launching", { installation: installed("2.0.0"), release: ready, launching: true, busy: true }, "Launching Talvenor…", false],
    ["installed, check failed", { installation: installed("2.0.0"), release: failed }, "Play Talvenor", true],
    ["installed, check running", { installation: installed("1.0.0"), release: loading }, "Play Talvenor", true],
    ["installed, older release", { installation: installed("3.0.0"), release: ready }, "Update Talvenor", true],
    ["installed, no version", { installation: installed(null), release: ready }, "Update Talvenor", true],
    ["installed, unavailable", { installation: installed("2.0.0"), release: unavailable }, "Not available", false],
    ["installing", { release: ready, installing: true, busy: true }, "Installing Talvenor…", false],
    ["not installed, loading", { release: loading }, "Checking release…", false],
    ["not installed, ready", { release: ready }, "Install Talvenor · 1.0 GB", true],
    ["not installed, failed after success", { release: failedAfterSuccess }, "Install Talvenor · 1.0 GB", false],
    ["not installed, failed", { release: failed }, "Install Talvenor", false],
    ["busy", { release: ready, busy: true }, "Install Talvenor · 1.0 GB", false],
  ])("%s", (_, situation, text, enabled) => {
    render(<GamePanel app={launcher(situation)} />);
    expect(primary().textContent).toBe(text);
    expect(primary().disabled).toBe(!enabled);
  });
});

describe("latest release", () => {
  it.each<[string, string, ReleaseState]>([
    ["running", "Checking…", loading],
    ["answered", "2.0.0", ready],
    ["answered with no release", "Unavailable", unavailable],
    ["failed after a success", "2.0.0", failedAfterSuccess],
    ["failed", "Unable to check", failed],
  ])("with the check %s reads %s", (_, text, release) => {
    render(<GamePanel app={launcher({ release })} />);
    expect(document.querySelectorAll(".game-versions dd")[1].textContent).toBe(text);
  });
});

describe("controls of the home view while the page is held", () => {
  const accounts: AccountSummary[] = [
    { email: "active@example.com", active: true, ready: true },
    { email: "saved@example.com", active: false, ready: true },
  ];
  it.each<[string, Situation, boolean]>([
    ["idle", {}, false],
    ["busy", { busy: true }, true],
    ["installing", { installing: true }, true],
  ])("%s: the account menu and Retry are disabled exactly while locked", (_, situation, locked) => {
    render(<AccountMenu app={launcher({ ...situation, accounts })} />);
    render(<GamePanel app={launcher({ ...situation, release: failed })} />);
    const controls = [...document.querySelectorAll<HTMLButtonElement>(".acct-menu button, .release-notice button")];
    expect(controls.map((control) => [control.textContent, control.disabled])).toEqual(
      [
        "active@example.comActive",
        "saved@example.comSaved",
        "✕",
        "＋ Add account",
        "Sign out",
        "Retry release check",
      ].map((text) => [text, locked]),
    );
  });
});

describe("game panel", () => {
  it("introduces the game and its versions", () => {
    render(<GamePanel app={launcher({ installation: installed(null), release: ready })} />);
    expect(document.querySelector(".game-intro")?.textContent).toBe(
      "FPV simulator" +
        "Talvenor" +
        "Fly Millrace and Causeway, learn with 13 lessons, or race two laps across the depot. Your pilot record follows your Talvenor account." +
        "Replaces Classic. Your existing account, medals and qualification carry over. Previous installations are kept on disk.",
    );
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Talvenor");
    expect(document.querySelector(".game-versions")?.textContent).toBe("InstalledInstalledLatest release2.0.0");
  });

  it("tells of a failed check without its text, by whether the game is installed", () => {
    const { unmount } = render(<GamePanel app={launcher({ installation: installed("2.0.0"), release: failed })} />);
    expect(screen.getByRole("status")).toHaveTextContent("Couldn’t check for Talvenor updates.Your installed version is still available.Retry release check");
    expect(screen.queryByText("offline")).toBeNull();
    expect(screen.getByText("Installed at")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Change…" })).toBeNull();
    expect(screen.getByText("Unable to check")).toBeInTheDocument();
    unmount();
    render(<GamePanel app={launcher({ release: failed })} />);
    expect(screen.getByText("Retry to check the download.")).toBeInTheDocument();
  });

  it("shows the unavailable notice and no install location when there is no release", () => {
    render(<GamePanel app={launcher({ installation: installed(null), release: unavailable })} />);
    expect(screen.getByRole("status")).toHaveTextContent("Talvenor is not available on this platform yet.The replacement macOS build is awaiting native validation. Your pilot record and previous installation are retained.");
    expect(document.querySelector(".install-location")).toBeNull();
    expect(screen.getByText("Unavailable")).toBeInTheDocument();
    expect(screen.getAllByText("Installed")).toHaveLength(2);
  });

  it("offers to change the location before the first install, and locks it while busy", () => {
    const path = "/home/pilot/.local/share/talvenor/simulators/next";
    render(<GamePanel app={launcher({ installation: { ...defaultInstallation, install_path: path }, release: ready, busy: true })} />);
    expect(screen.getByText("Install location")).toBeInTheDocument();
    expect(screen.getByTitle(path)).toHaveTextContent(path);
    expect(screen.getByRole("button", { name: "Change…" })).toBeDisabled();
    expect(screen.getByText("Not installed")).toBeInTheDocument();
  });

  it.each<[string, InstallProgress, string, string | null]>([
    ["no total yet", { simulator: "next", phase: "download", downloaded: 10, total: 0 }, "Downloading Talvenor…", null],
    ["content", { simulator: "next", phase: "content", downloaded: 1048576, total: 2097152 }, "Downloading 50% · 1 MB / 2 MB", "50"],
    ["unpacking", { simulator: "next", phase: "install", downloaded: 0, total: 0 }, "Installing Talvenor…", null],
  ])("labels the progress: %s", (_, progress, label, value) => {
    render(<GamePanel app={launcher({ release: ready, installing: true, progress })} />);
    expect(document.querySelector(".progress-label")).toHaveTextContent(label);
    const bar = screen.getByRole("progressbar", { name: "Talvenor installation" });
    expect(bar.getAttribute("aria-valuenow")).toBe(value);
    expect(bar.firstElementChild?.classList.contains("indet")).toBe(value === null);
  });
});

describe("pilot panel", () => {
  it("lays out a full record", () => {
    render(<PilotPanel app={launcher({ pilotLoaded: true, pilotRecord: { callsign: "Kestrel", simSeconds: 5400, qualified: true, url: "https://x/" } })} />);
    expect(document.querySelector(".pilot-heading")?.textContent).toBe("Your pilot");
    expect(document.querySelector(".pilot-card")?.textContent).toBe(
      "KestrelTalvenor accountOnline pilot record1.5hSim time✓QualificationOnline pilot profile ↗",
    );
  });

  it("waits until the record has been asked for", () => {
    render(<PilotPanel app={launcher({})} />);
    expect(screen.getByRole("status")).toHaveTextContent("Loading your pilot…");
  });

  it.each<[string, PilotRecord | null, string, string, boolean, boolean]>([
    ["a full record", { callsign: "Kestrel", simSeconds: 3600, qualified: true, url: "https://x/" }, "Kestrel", "1.0h", true, true],
    ["a new pilot", { callsign: null, simSeconds: null, qualified: false, url: "" }, "New pilot", "—", false, false],
    ["no record", null, "New pilot", "—", false, false],
  ])("shows %s", (_, record, callsign, time, qualified, profile) => {
    render(<PilotPanel app={launcher({ pilotLoaded: true, pilotRecord: record })} />);
    expect(document.querySelector(".callsign")).toHaveTextContent(callsign);
    const [simTime, qualification] = document.querySelectorAll(".stat-num");
    expect(simTime).toHaveTextContent(time);
    expect(qualification).toHaveTextContent(qualified ? "✓" : "—");
    expect(qualification.classList.contains("stat-ok")).toBe(qualified);
    expect(screen.queryByRole("button", { name: "Online pilot profile ↗" }) !== null).toBe(profile);
  });
});

describe("sign-in form", () => {
  it("labels its fields and tells what remembering means", () => {
    render(<SignInForm app={{ ...launcher({}), accounts: [], signedIn: false } as Launcher} />);
    expect(screen.getByLabelText("Email")).toHaveAttribute("placeholder", "pilot@example.com");
    expect(screen.getByLabelText("Email")).toHaveFocus();
    expect(screen.getByLabelText("Password")).toHaveAttribute("placeholder", "••••••••");
    expect(document.querySelector(".remember")).toHaveTextContent(
      "Remember me on this deviceStays signed in — anyone on this device can launch it.",
    );
    expect(screen.getByRole("button", { name: "Sign in" })).toBeEnabled();
  });

  it("shows Working… on its disabled submit button while busy, and Back to pilots beside saved accounts", () => {
    const app = launcher({ busy: true, accounts: [{ email: "a@example.com", active: false, ready: true }] });
    render(<SignInForm app={{ ...app, signedIn: false } as Launcher} />);
    expect(screen.getByRole("button", { name: "Working…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Back to pilots" })).toBeEnabled();
  });

  it.each<["signin" | "signup" | "reset", string, string[]]>([
    ["signin", "Sign in", ["Create account", "Forgot password?"]],
    ["signup", "Create account", ["Sign in", "Forgot password?"]],
    ["reset", "Send reset link", ["Sign in", "Create account"]],
  ])("in mode %s submits with %s and links to the others", (mode, submitText, links) => {
    const app = launcher({});
    render(<SignInForm app={{ ...app, authMode: mode, accounts: [], signedIn: false } as Launcher} />);
    expect(screen.getByRole("button", { name: submitText })).toHaveAttribute("type", "submit");
    expect([...document.querySelectorAll(".links button")].map((button) => button.textContent)).toEqual(links);
    expect(screen.getByLabelText("Email")).toHaveAttribute("type", "email");
    expect(document.querySelector("[required]")).toBeNull();
  });
});

describe("saved accounts", () => {
  const accounts: AccountSummary[] = [
    { email: "active@example.com", active: true, ready: true },
    { email: "saved@example.com", active: false, ready: true },
    { email: "locked@example.com", active: false, ready: false },
  ];
  const hints = () => [...document.querySelectorAll(".roster-hint")].map((hint) => hint.textContent);

  it("hint in the roster whether a tap is enough", () => {
    render(<AccountRoster app={launcher({ accounts, busy: true })} />);
    expect(screen.getByText("Choose a pilot")).toHaveClass("roster-title");
    expect(hints()).toEqual(["Saved · tap to enter", "Saved · tap to enter", "Password required"]);
    const forget = screen.getAllByTitle("Forget this account");
    expect(forget.map((button) => [button.textContent, (button as HTMLButtonElement).disabled])).toEqual([
      ["✕", false],
      ["✕", false],
      ["✕", false],
    ]);
    expect(screen.getByRole("button", { name: "＋ Add another account" })).toBeEnabled();
  });

  it("hint in the account menu which one is active, saved or needs its password", () => {
    render(<AccountMenu app={launcher({ accounts })} />);
    expect(screen.getByText("Pilots")).toHaveClass("acct-menu-title");
    expect(hints()).toEqual(["Active", "Saved", "Password"]);
    expect(screen.getAllByTitle("Forget this account").map((button) => button.getAttribute("aria-label"))).toEqual([
      "Forget saved@example.com",
      "Forget locked@example.com",
    ]);
    expect([...document.querySelectorAll(".acct-menu-item")].map((item) => item.textContent)).toEqual([
      "＋ Add account",
      "Sign out",
    ]);
  });
});

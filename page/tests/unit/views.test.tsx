import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import {
  canPlay,
  defaultInstallation,
  needsUpdate,
  progressPercent,
  type InstallationStatus,
  type InstallProgress,
  type PilotRecord,
  type ReleaseState,
} from "../../src/model";
import * as texts from "../../src/texts";
import { SignInForm } from "../../src/views/AccountScreens";
import { GamePanel, PilotPanel } from "../../src/views/LauncherHome";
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
      accounts: [],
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
    ["installed and current", { installation: installed("2.0.0"), release: ready }, texts.PLAY, true],
    ["launching", { installation: installed("2.0.0"), release: ready, launching: true, busy: true }, texts.LAUNCHING, false],
    ["installed, check failed", { installation: installed("2.0.0"), release: failed }, texts.PLAY, true],
    ["installed, check running", { installation: installed("1.0.0"), release: loading }, texts.PLAY, true],
    ["installed, older release", { installation: installed("3.0.0"), release: ready }, texts.UPDATE, true],
    ["installed, no version", { installation: installed(null), release: ready }, texts.UPDATE, true],
    ["installed, unavailable", { installation: installed("2.0.0"), release: unavailable }, texts.NOT_AVAILABLE, false],
    ["installing", { release: ready, installing: true, busy: true }, texts.INSTALLING, false],
    ["not installed, loading", { release: loading }, texts.CHECKING_RELEASE, false],
    ["not installed, ready", { release: ready }, "Install Talvenor · 1.0 GB", true],
    ["not installed, failed after success", { release: failedAfterSuccess }, "Install Talvenor · 1.0 GB", false],
    ["not installed, failed", { release: failed }, texts.INSTALL, false],
    ["busy", { release: ready, busy: true }, "Install Talvenor · 1.0 GB", false],
  ])("%s", (_, situation, text, enabled) => {
    render(<GamePanel app={launcher(situation)} />);
    expect(primary()).toHaveTextContent(text);
    expect(primary().disabled).toBe(!enabled);
  });
});

describe("game panel", () => {
  it("tells of a failed check without its text, by whether the game is installed", () => {
    const { unmount } = render(<GamePanel app={launcher({ installation: installed("2.0.0"), release: failed })} />);
    expect(screen.getByRole("status")).toHaveTextContent(`${texts.CHECK_FAILED}${texts.STILL_AVAILABLE}${texts.RETRY_RELEASE_CHECK}`);
    expect(screen.queryByText("offline")).toBeNull();
    expect(screen.getByText(texts.INSTALLED_AT)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: texts.CHANGE })).toBeNull();
    expect(screen.getByText(texts.UNABLE_TO_CHECK)).toBeInTheDocument();
    unmount();
    render(<GamePanel app={launcher({ release: failed })} />);
    expect(screen.getByText(texts.RETRY_TO_CHECK)).toBeInTheDocument();
  });

  it("shows the unavailable notice and no install location when there is no release", () => {
    render(<GamePanel app={launcher({ installation: installed(null), release: unavailable })} />);
    expect(screen.getByRole("status")).toHaveTextContent(`${texts.NOT_AVAILABLE_HERE}${texts.NOT_AVAILABLE_DETAIL}`);
    expect(document.querySelector(".install-location")).toBeNull();
    expect(screen.getByText(texts.UNAVAILABLE)).toBeInTheDocument();
    expect(screen.getAllByText(texts.INSTALLED)).toHaveLength(2);
  });

  it("offers to change the location before the first install, and locks it while busy", () => {
    const path = "/home/pilot/.local/share/talvenor/simulators/next";
    render(<GamePanel app={launcher({ installation: { ...defaultInstallation, install_path: path }, release: ready, busy: true })} />);
    expect(screen.getByText(texts.INSTALL_LOCATION)).toBeInTheDocument();
    expect(screen.getByTitle(path)).toHaveTextContent(path);
    expect(screen.getByRole("button", { name: texts.CHANGE })).toBeDisabled();
    expect(screen.getByText(texts.NOT_INSTALLED)).toBeInTheDocument();
  });

  it.each<[string, InstallProgress, string, string | null]>([
    ["no total yet", { simulator: "next", phase: "download", downloaded: 10, total: 0 }, texts.DOWNLOADING, null],
    ["content", { simulator: "next", phase: "content", downloaded: 1048576, total: 2097152 }, "Downloading 50% · 1 MB / 2 MB", "50"],
    ["unpacking", { simulator: "next", phase: "install", downloaded: 0, total: 0 }, texts.INSTALLING, null],
  ])("labels the progress: %s", (_, progress, label, value) => {
    render(<GamePanel app={launcher({ release: ready, installing: true, progress })} />);
    expect(document.querySelector(".progress-label")).toHaveTextContent(label);
    const bar = screen.getByRole("progressbar", { name: texts.INSTALLATION_NAME });
    expect(bar.getAttribute("aria-valuenow")).toBe(value);
    expect(bar.firstElementChild?.classList.contains("indet")).toBe(value === null);
  });
});

describe("pilot panel", () => {
  it("waits until the record has been asked for", () => {
    render(<PilotPanel app={launcher({})} />);
    expect(screen.getByRole("status")).toHaveTextContent(texts.LOADING_PILOT);
  });

  it.each<[string, PilotRecord | null, string, string, boolean, boolean]>([
    ["a full record", { callsign: "Kestrel", simSeconds: 3600, qualified: true, url: "https://x/" }, "Kestrel", "1.0h", true, true],
    ["a new pilot", { callsign: null, simSeconds: null, qualified: false, url: "" }, texts.NEW_PILOT, "—", false, false],
    ["no record", null, texts.NEW_PILOT, "—", false, false],
  ])("shows %s", (_, record, callsign, time, qualified, profile) => {
    render(<PilotPanel app={launcher({ pilotLoaded: true, pilotRecord: record })} />);
    expect(document.querySelector(".callsign")).toHaveTextContent(callsign);
    const [simTime, qualification] = document.querySelectorAll(".stat-num");
    expect(simTime).toHaveTextContent(time);
    expect(qualification).toHaveTextContent(qualified ? texts.QUALIFIED_MARK : texts.NOT_QUALIFIED_MARK);
    expect(qualification.classList.contains("stat-ok")).toBe(qualified);
    expect(screen.queryByRole("button", { name: texts.ONLINE_PROFILE }) !== null).toBe(profile);
  });
});

describe("sign-in form", () => {
  it.each<["signin" | "signup" | "reset", string, string[]]>([
    ["signin", texts.SIGN_IN, [texts.CREATE_ACCOUNT, texts.FORGOT_PASSWORD]],
    ["signup", texts.CREATE_ACCOUNT, [texts.SIGN_IN, texts.FORGOT_PASSWORD]],
    ["reset", texts.SEND_RESET_LINK, [texts.SIGN_IN, texts.CREATE_ACCOUNT]],
  ])("in mode %s submits with %s and links to the others", (mode, submitText, links) => {
    const app = launcher({});
    render(<SignInForm app={{ ...app, authMode: mode, accounts: [], signedIn: false } as Launcher} />);
    expect(screen.getByRole("button", { name: submitText })).toHaveAttribute("type", "submit");
    expect([...document.querySelectorAll(".links button")].map((button) => button.textContent)).toEqual(links);
    expect(screen.getByLabelText(texts.EMAIL_LABEL)).toHaveAttribute("type", "email");
    expect(document.querySelector("[required]")).toBeNull();
  });
});

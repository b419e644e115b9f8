import { useEffect, useLayoutEffect, useRef, useState } from "react";

import "./launcher.css";
import * as commands from "./commands";
import {
  activeSimulators,
  canPlay,
  failureText,
  initialReleaseState,
  installationShown,
  isSignedIn,
  matchesExpiry,
  needsUpdate,
  percentOf,
  progressPercent,
  savedAccounts,
  type AuthMode,
  type AuthState,
  type InstallEnded,
  type InstallProgress,
  type PerSimulator,
  type PilotRecord,
  type ReleaseState,
  type SimulatorId,
} from "./model";
import { checkForUpdate, chooseFolder, listen, openUrl, relaunch, type DownloadEvent, type Update } from "./shell";
import * as texts from "./texts";
import { AccountScreens } from "./views/AccountScreens";
import { LauncherHome } from "./views/LauncherHome";
import { SelfUpdateScreen } from "./views/SelfUpdateScreen";
import type { Launcher } from "./views/launcher";

export function LauncherApp() {
  const [authState, setAuthState] = useState<AuthState | null>(null);
  const [authMode, setAuthMode] = useState<AuthMode>("signin");
  const [emailInput, setEmailInput] = useState("");
  const [passwordInput, setPasswordInput] = useState("");
  const [rememberMe, setRememberMe] = useState(true);
  const [addingAccount, setAddingAccount] = useState(false);
  const [passwordPromptEmail, setPasswordPromptEmail] = useState<string | null>(null);
  const [rosterPassword, setRosterPassword] = useState("");
  const [accountMenuOpen, setAccountMenuOpen] = useState(false);
  const [pilotRecord, setPilotRecord] = useState<PilotRecord | null>(null);
  const [pilotLoaded, setPilotLoaded] = useState(false);
  const [selectedSimulator] = useState<SimulatorId>("next");
  const [releases, setReleases] = useState<PerSimulator<ReleaseState>>({
    classic: initialReleaseState,
    next: initialReleaseState,
  });
  const [busy, setBusy] = useState(false);
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const [infoLine, setInfoLine] = useState<string | null>(null);
  const [progressBySimulator, setProgressBySimulator] = useState<PerSimulator<InstallProgress | null>>({
    classic: null,
    next: null,
  });
  const [installing, setInstalling] = useState<SimulatorId | null>(null);
  const [launching, setLaunching] = useState(false);
  const [selfUpdateMessage, setSelfUpdateMessage] = useState<string | null>(null);

  const startupDone = useRef(false);
  const manifestSeq = useRef<PerSimulator<number>>({ classic: 0, next: 0 });
  // The pilot-record requests are numbered like the release checks: an answer lands only while
  // no newer request, switch or sign-out has begun, so a late one never shows one account's
  // pilot, or signs it out, under another. A focus refresh takes the current number without a
  // new one.
  const pilotSeq = useRef(0);
  // The text of the last failed pilot request, while the red line may still be showing it.
  const pilotFailure = useRef<string | null>(null);
  // A control that takes the keyboard focus once it is drawn and enabled, where the focus
  // would otherwise fall to nowhere: the one it was on went away or was disabled.
  const focusNext = useRef<string[] | null>(null);
  // The install that this page started, and one that it learnt of from its progress alone: a
  // page loaded again after its web process ended finds the install of the page before it
  // running, and the shell hands it that install's end (docs/bridge.md).
  const ownInstall = useRef<SimulatorId | null>(null);
  const carriedInstall = useRef<SimulatorId | null>(null);
  // Once this page has started an install of its own, the shell has nothing more to hand over:
  // a progress event that comes after that install has answered is a late one of it.
  const hadOwnInstall = useRef(false);
  // What waits for the running install to end (a self-update must not end the launcher in the
  // middle of it).
  const installWaiters = useRef<(() => void)[]>([]);
  // The auth_state answers are numbered like the release checks: only the newest request's
  // answer is shown, so an older one that comes late never puts a previous account back.
  const authSeq = useRef(0);
  // Counts the switches, sign-ins, sign-ups and sign-outs begun: what was started for one
  // account (a pilot request, the expiry rule) stops once another of these has begun since.
  const accountSeq = useRef(0);
  // A forget or a sign-out that has not answered yet: a second click sends nothing more.
  const removing = useRef(new Set<string>());
  const signingOut = useRef(false);
  const returnFocusTo = (selectors: string | string[]) => {
    focusNext.current = typeof selectors === "string" ? [selectors] : selectors;
  };

  const signedIn = isSignedIn(authState);
  const accounts = savedAccounts(authState);
  const installation = installationShown(authState, selectedSimulator);
  const release = releases[selectedSimulator];
  const updateNeeded = needsUpdate(installation, release);
  const playable = canPlay(installation, release);
  const locked = busy || installing !== null;
  const percent = progressPercent(progressBySimulator[selectedSimulator]);

  const showFailure = (failure: unknown) => setErrorLine(failureText(failure));

  const setRelease = (simulator: SimulatorId, change: (previous: ReleaseState) => ReleaseState) =>
    setReleases((latest) => ({ ...latest, [simulator]: change(latest[simulator]) }));

  const setProgress = (simulator: SimulatorId, progress: InstallProgress | null) =>
    setProgressBySimulator((latest) => ({ ...latest, [simulator]: progress }));

  async function refreshAuth(stillWanted: () => boolean = () => true): Promise<AuthState> {
    const seq = ++authSeq.current;
    const answer = await commands.authState();
    if (authSeq.current === seq && stillWanted()) setAuthState(answer);
    return answer;
  }

  const installRuns = () => ownInstall.current !== null || carriedInstall.current !== null;

  function installEnded() {
    if (installRuns()) return;
    for (const resume of installWaiters.current.splice(0)) resume();
  }

  const noInstallRunning = () =>
    installRuns() ? new Promise<void>((resume) => installWaiters.current.push(resume)) : Promise.resolve();

  async function loadRelease(simulator: SimulatorId): Promise<void> {
    const seq = ++manifestSeq.current[simulator];
    setRelease(simulator, (previous) => ({ ...previous, status: "loading", error: null }));
    try {
      const manifest = await commands.getManifest(simulator);
      if (manifestSeq.current[simulator] !== seq) return;
      setRelease(simulator, () =>
        manifest ? { status: "ready", manifest, error: null } : { status: "unavailable", manifest: null, error: null },
      );
    } catch (failure) {
      if (manifestSeq.current[simulator] !== seq) return;
      setRelease(simulator, (previous) => ({ ...previous, status: "error", error: failureText(failure) }));
    }
  }

  async function loadAccountData(): Promise<void> {
    setErrorLine(null);
    for (const simulator of activeSimulators) void loadRelease(simulator);
    await loadPilot();
  }

  // Drops whatever pilot-record request is in flight; its answer belongs to a state gone.
  const dropPilotRequests = () => void ++pilotSeq.current;

  async function loadPilot(): Promise<void> {
    const seq = ++pilotSeq.current;
    const account = accountSeq.current;
    const overtaken = () => pilotSeq.current !== seq || accountSeq.current !== account;
    pilotFailure.current = null;
    let record: PilotRecord;
    try {
      record = await commands.getPilotRecord();
    } catch (failure) {
      if (overtaken()) return;
      const text = failureText(failure);
      if (!matchesExpiry(text)) {
        pilotFailure.current = text;
        setErrorLine(text);
        return;
      }
      // The expiry rule. While it waits, the menu stays live: once the player has switched,
      // signed in or out since, the account on screen is no longer the one that expired.
      dropPilotRequests();
      const stillThisAccount = () => accountSeq.current === account;
      await commands.signOut().catch(() => undefined);
      if (!stillThisAccount()) return;
      setPilotRecord(null);
      await refreshAuth(stillThisAccount);
      if (!stillThisAccount()) return;
      setInfoLine(texts.SESSION_EXPIRED);
      return;
    }
    if (overtaken()) return;
    setPilotRecord(record);
    setPilotLoaded(true);
  }

  function clearCredentials() {
    setPasswordInput("");
    setRosterPassword("");
    setPasswordPromptEmail(null);
    setAddingAccount(false);
    setErrorLine(null);
  }

  async function enterSignedIn() {
    clearCredentials();
    setEmailInput("");
    await refreshAuth();
    // The form goes away under the focus; what the player does next is on the game panel.
    returnFocusTo([".game-primary", ".release-notice .text-action"]);
    await loadAccountData();
  }

  async function signIn() {
    if (busy) return;
    ++accountSeq.current;
    setBusy(true);
    setErrorLine(null);
    try {
      await commands.signIn(emailInput, passwordInput, rememberMe);
      await enterSignedIn();
    } catch (failure) {
      showFailure(failure);
    } finally {
      setBusy(false);
    }
  }

  async function signUp() {
    if (busy) return;
    ++accountSeq.current;
    setBusy(true);
    setErrorLine(null);
    setInfoLine(null);
    try {
      const answer = await commands.signUp(emailInput, passwordInput, rememberMe);
      if (answer === texts.SIGNED_IN) {
        await enterSignedIn();
      } else {
        setInfoLine(texts.ACCOUNT_CREATED);
        setAuthMode("signin");
      }
    } catch (failure) {
      showFailure(failure);
    } finally {
      setBusy(false);
    }
  }

  async function resetPassword() {
    if (busy) return;
    setBusy(true);
    setErrorLine(null);
    try {
      await commands.resetPassword(emailInput);
      setInfoLine(texts.RESET_SENT);
      setAuthMode("signin");
    } catch (failure) {
      showFailure(failure);
    } finally {
      setBusy(false);
    }
  }

  async function switchAccount(email: string, password?: string) {
    if (busy) return;
    ++accountSeq.current;
    const shownEmail = signedIn ? authState?.email : null;
    const shownRecord = pilotRecord;
    const shownLoaded = pilotLoaded;
    setBusy(true);
    setErrorLine(null);
    setAccountMenuOpen(false);
    dropPilotRequests();
    setPilotRecord(null);
    setPilotLoaded(false);
    try {
      await commands.switchAccount(email, password ?? null);
      clearCredentials();
      await refreshAuth();
      await loadAccountData();
    } catch (failure) {
      const text = failureText(failure);
      if (!text.includes(texts.PASSWORD_REQUIRED)) {
        setErrorLine(text);
        await showAfterFailedSwitch(text, shownEmail, shownRecord, shownLoaded);
        return;
      }
      // Nothing changed on the launcher's side: whoever was signed in still is, so their
      // pilot stays on screen instead of waiting for a load that will not come.
      setPilotRecord(shownRecord);
      setPilotLoaded(shownLoaded);
      setPasswordPromptEmail(email);
      // The roster opens its own password field for that row; the home view has none, so
      // it hands over to the sign-in form with the address already filled in.
      if (signedIn) {
        setEmailInput(email);
        setPasswordInput("");
        setAuthMode("signin");
        setAddingAccount(true);
      }
    } finally {
      setBusy(false);
    }
  }

  // The launcher makes the chosen account active before it refreshes its session, so a switch
  // that failed may have half happened: the page shows whoever the launcher names now, since
  // Play and the next pilot refresh act for that account.
  async function showAfterFailedSwitch(
    failure: string,
    shownEmail: string | null | undefined,
    shownRecord: PilotRecord | null,
    shownLoaded: boolean,
  ): Promise<void> {
    let answer: AuthState;
    try {
      answer = await refreshAuth();
    } catch {
      return;
    }
    if (!isSignedIn(answer)) return;
    if (answer.email !== shownEmail) {
      clearCredentials();
      setErrorLine(failure);
      for (const simulator of activeSimulators) void loadRelease(simulator);
      await loadPilot();
    } else if (shownLoaded) {
      setPilotRecord(shownRecord);
      setPilotLoaded(true);
    } else {
      await loadPilot();
    }
  }

  // Neither holds the page busy. A failure stops the remaining steps and is shown like any
  // other, so that a forget or sign-out that did not happen does not pass in silence.
  async function removeAccount(email: string) {
    if (busy || installing !== null || removing.current.has(email)) return;
    removing.current.add(email);
    try {
      await commands.removeAccount(email);
      setPasswordPromptEmail((current) => (current === email ? null : current));
      const answer = await refreshAuth();
      if (isSignedIn(answer)) {
        await loadAccountData();
      } else {
        dropPilotRequests();
        setPilotRecord(null);
      }
    } catch (failure) {
      showFailure(failure);
    } finally {
      removing.current.delete(email);
    }
  }

  async function signOut() {
    if (busy || installing !== null || signingOut.current) return;
    signingOut.current = true;
    ++accountSeq.current;
    try {
      await commands.signOut();
      dropPilotRequests();
      setPilotRecord(null);
      setPilotLoaded(false);
      setAccountMenuOpen(false);
      clearCredentials();
      setAuthMode("signin");
      await refreshAuth();
    } catch (failure) {
      showFailure(failure);
    } finally {
      signingOut.current = false;
    }
  }

  async function installOrUpdate() {
    if (busy || installing !== null || release.status !== "ready") return;
    const simulator = selectedSimulator;
    setBusy(true);
    setInstalling(simulator);
    ownInstall.current = simulator;
    hadOwnInstall.current = true;
    setErrorLine(null);
    try {
      await commands.installUpdate(simulator);
      await refreshAuth();
    } catch (failure) {
      showFailure(failure);
    } finally {
      setBusy(false);
      setProgress(simulator, null);
      setInstalling(null);
      ownInstall.current = null;
      returnFocusTo(".game-primary");
      installEnded();
    }
  }

  async function chooseInstallLocation() {
    if (busy || installing !== null) return;
    const simulator = selectedSimulator;
    setBusy(true);
    setErrorLine(null);
    try {
      const parent = await chooseFolder(texts.CHOOSE_FOLDER_TITLE);
      if (parent === null) return;
      await commands.setInstallLocation(parent, simulator);
      await refreshAuth();
    } catch (failure) {
      showFailure(failure);
    } finally {
      setBusy(false);
    }
  }

  async function playGame() {
    if (busy || installing !== null) return;
    const simulator = selectedSimulator;
    setBusy(true);
    setLaunching(true);
    setErrorLine(null);
    try {
      await commands.launchGame(simulator);
    } catch (failure) {
      showFailure(failure);
    } finally {
      setLaunching(false);
      setBusy(false);
      returnFocusTo(".game-primary");
    }
  }

  // The sign-in form's way back to the home view. A prompt for another account's password
  // empties the pilot panel when its password is refused; the account signed in before is
  // still the launcher's active one, so its pilot is asked for again.
  async function backToPilot(): Promise<void> {
    try {
      const answer = await refreshAuth();
      if (isSignedIn(answer)) await loadPilot();
    } catch (failure) {
      showFailure(failure);
    }
  }

  function openProfile() {
    const url = pilotRecord?.url;
    if (typeof url !== "string" || url === "") return;
    openUrl(url).catch(showFailure);
  }

  async function updateOffered(): Promise<Update | null> {
    try {
      return await checkForUpdate();
    } catch {
      return null;
    }
  }

  // Answers true when the launcher is being replaced, so that start-up goes no further.
  async function selfUpdate(offer: Update): Promise<boolean> {
    const version = offer.version;
    setSelfUpdateMessage(texts.updatingTo(version));
    let downloaded = 0;
    let total = 0;
    const onEvent = (message: DownloadEvent) => {
      switch (message.event) {
        case "Started":
          total = message.data.contentLength ?? 0;
          break;
        case "Progress": {
          downloaded += message.data.chunkLength;
          const percent = total === 0 ? 0 : percentOf(downloaded, total);
          setSelfUpdateMessage(texts.updatingPercent(version, percent));
          break;
        }
        case "Finished":
          setSelfUpdateMessage(texts.RESTARTING);
          break;
      }
    };
    try {
      await offer.downloadAndInstall(onEvent);
      await relaunch();
      return true;
    } catch (failure) {
      const reason = failure instanceof Error ? failure.message : texts.UNKNOWN_ERROR;
      setSelfUpdateMessage(null);
      setInfoLine(texts.updateFailed(version, reason));
      return false;
    }
  }

  // Start-up: once per page load, although strict mode runs effects twice in development.
  useEffect(() => {
    if (startupDone.current) return;
    startupDone.current = true;
    void (async () => {
      const offer = await updateOffered();
      if (offer !== null) {
        if (!installRuns()) {
          if (await selfUpdate(offer)) return;
        } else {
          // The update ends the launcher: it waits for the install (one that the page before
          // this one left running, or one started from this page meanwhile) to end, and the
          // page goes on in the meantime.
          void noInstallRunning()
            .then(() => selfUpdate(offer))
            .catch(() => undefined);
        }
      }
      let answer: AuthState;
      try {
        answer = await refreshAuth();
      } catch {
        return;
      }
      if (isSignedIn(answer)) await loadAccountData();
    })().catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs once; the guard says so
  }, []);

  // The end of an install that another page started: shown as this page's own would be.
  function endCarriedInstall(simulator: SimulatorId, ok: boolean, value: unknown) {
    if (carriedInstall.current === simulator) {
      carriedInstall.current = null;
      setInstalling(null);
      installEnded();
    }
    setProgress(simulator, null);
    if (ok) refreshAuth().catch(showFailure);
    else showFailure(value);
  }

  useEffect(() => {
    const stops: (() => void)[] = [];
    let removed = false;
    const keep = (subscribed: Promise<() => void>) =>
      subscribed
        .then((unlisten) => {
          if (removed) unlisten();
          else stops.push(unlisten);
        })
        .catch(() => undefined);
    keep(
      listen<InstallProgress>("install-progress", ({ payload }) => {
        const simulator = payload.simulator ?? "classic";
        if (!activeSimulators.includes(simulator)) return;
        if (payload.phase === "done") {
          setProgress(simulator, null);
          if (carriedInstall.current === simulator) endCarriedInstall(simulator, true, null);
          return;
        }
        // An install runs that this page did not start: the page holds still until it ends.
        if (ownInstall.current === null && carriedInstall.current === null) {
          if (hadOwnInstall.current) return;
          carriedInstall.current = simulator;
          setInstalling(simulator);
        }
        setProgress(simulator, payload);
      }),
    );
    keep(
      listen<InstallEnded>("install-ended", ({ payload }) => {
        if (!activeSimulators.includes(payload.simulator) || ownInstall.current !== null) return;
        endCarriedInstall(payload.simulator, payload.ok, payload.value);
      }),
    );
    return () => {
      removed = true;
      for (const stop of stops) stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- subscribes once; what it calls reads refs and setters
  }, []);

  // The first of the wanted controls that is drawn and enabled takes the focus, in the same
  // commit that draws or enables it.
  useLayoutEffect(() => {
    const selectors = focusNext.current;
    if (selectors === null) return;
    const drawn = selectors
      .map((selector) => document.querySelector<HTMLElement>(selector))
      .filter((element) => element !== null);
    const target = drawn.find((element) => !(element instanceof HTMLButtonElement && element.disabled));
    // Drawn but still disabled (an operation still holds the page): the next render tries again.
    if (target === undefined && drawn.length > 0) return;
    focusNext.current = null;
    const current = document.activeElement;
    if (target && (current === null || current === document.body || current === target)) target.focus();
  });

  const signedInEmail = signedIn ? authState?.email : null;
  useEffect(() => {
    if (!signedInEmail) return;
    let inFlight = false;
    let cancelled = false;
    const onFocus = () => {
      if (document.hidden || inFlight || busy) return;
      inFlight = true;
      const seq = pilotSeq.current;
      commands
        .getPilotRecord()
        .then((record) => {
          if (cancelled || pilotSeq.current !== seq) return;
          // It may be the first answer since the start-up's request failed (a keyring that has
          // been unlocked since): the record shows, and the failure's line goes with it.
          setPilotRecord(record);
          setPilotLoaded(true);
          const failed = pilotFailure.current;
          pilotFailure.current = null;
          if (failed !== null) setErrorLine((line) => (line === failed ? null : line));
        })
        .catch(() => undefined)
        .finally(() => {
          inFlight = false;
        });
    };
    window.addEventListener("focus", onFocus);
    return () => {
      cancelled = true;
      window.removeEventListener("focus", onFocus);
    };
  }, [signedInEmail, busy]);

  const launcher: Launcher = {
    authState,
    authMode,
    setAuthMode,
    emailInput,
    setEmailInput,
    passwordInput,
    setPasswordInput,
    rememberMe,
    setRememberMe,
    addingAccount,
    setAddingAccount,
    passwordPromptEmail,
    setPasswordPromptEmail,
    rosterPassword,
    setRosterPassword,
    accountMenuOpen,
    setAccountMenuOpen,
    pilotRecord,
    pilotLoaded,
    selectedSimulator,
    busy,
    errorLine,
    setErrorLine,
    infoLine,
    progress: progressBySimulator[selectedSimulator],
    installing,
    launching,
    signedIn,
    accounts,
    installation,
    release,
    needsUpdate: updateNeeded,
    canPlay: playable,
    locked,
    progressPercent: percent,
    signIn,
    signUp,
    resetPassword,
    switchAccount,
    removeAccount,
    signOut,
    loadRelease,
    installOrUpdate,
    chooseInstallLocation,
    playGame,
    openProfile,
    backToPilot,
    returnFocusTo,
  };

  if (selfUpdateMessage !== null) return <SelfUpdateScreen message={selfUpdateMessage} />;
  if (!signedIn || addingAccount) return <AccountScreens app={launcher} />;
  return <LauncherHome app={launcher} />;
}

import emblem from "../assets/talvenor-mark.png";
import { formatSimTime, formatSize } from "../model";
import * as texts from "../texts";
import type { Launcher } from "./launcher";

export function LauncherHome({ app }: { app: Launcher }) {
  return (
    <main className="screen launcher-home">
      <header className="topbar">
        <div className="launcher-brand">
          <img className="launcher-logo" src={emblem} alt="" />
          <span>{texts.PRODUCT}</span>
        </div>
        <div className="acct">
          <button
            type="button"
            className="acct-btn"
            disabled={app.locked}
            aria-expanded={app.accountMenuOpen}
            onClick={() => app.setAccountMenuOpen((open) => !open)}
          >
            <span className="acct-email">{app.authState?.email}</span>
            <span className="acct-caret" aria-hidden="true">
              {texts.CARET}
            </span>
          </button>
          {app.accountMenuOpen && <AccountMenu app={app} />}
        </div>
      </header>
      <div className="launcher-content">
        <section className="simulator-area" aria-label={texts.AREA_SIMULATOR}>
          <GamePanel app={app} />
        </section>
        <section className="pilot-area" aria-label={texts.AREA_PILOT}>
          <PilotPanel app={app} />
        </section>
      </div>
    </main>
  );
}

export function AccountMenu({ app }: { app: Launcher }) {
  const addAccount = () => {
    app.setAccountMenuOpen(false);
    app.setEmailInput("");
    app.setPasswordInput("");
    app.setAuthMode("signin");
    app.setErrorLine(null);
    app.setAddingAccount(true);
  };
  return (
    <div className="acct-menu">
      <p className="acct-menu-title">{texts.PILOTS}</p>
      {app.accounts.map((account) => (
        <div className="acct-menu-row" key={account.email}>
          <button
            type="button"
            className={account.active ? "acct-menu-pick active" : "acct-menu-pick"}
            disabled={app.locked}
            onClick={() => {
              // The menu goes away under the focus; it goes back to the button that opened it.
              app.returnFocusTo(".acct-btn");
              if (account.active) app.setAccountMenuOpen(false);
              else void app.switchAccount(account.email);
            }}
          >
            <span className="roster-email">{account.email}</span>
            <span className="roster-hint">
              {account.active ? texts.HINT_ACTIVE : account.ready ? texts.HINT_SAVED : texts.HINT_PASSWORD}
            </span>
          </button>
          {!account.active && (
            <button
              type="button"
              className="roster-x"
              title={texts.FORGET_TOOLTIP}
              aria-label={texts.forgetName(account.email)}
              disabled={app.locked}
              onClick={() => void app.removeAccount(account.email)}
            >
              {texts.FORGET_MARK}
            </button>
          )}
        </div>
      ))}
      <button type="button" className="acct-menu-item" disabled={app.locked} onClick={addAccount}>
        {texts.ADD_ACCOUNT}
      </button>
      <button type="button" className="acct-menu-item" disabled={app.locked} onClick={() => void app.signOut()}>
        {texts.SIGN_OUT}
      </button>
    </div>
  );
}

function latestReleaseText(app: Launcher): string {
  const { status, manifest } = app.release;
  if (status === "loading") return texts.CHECKING;
  if (status === "unavailable") return texts.UNAVAILABLE;
  return manifest ? manifest.version : texts.UNABLE_TO_CHECK;
}

export function primaryText(app: Launcher): string {
  if (app.canPlay) return app.launching ? texts.LAUNCHING : texts.PLAY;
  const { status, manifest } = app.release;
  if (app.installing === app.selectedSimulator) return texts.INSTALLING;
  if (status === "unavailable") return texts.NOT_AVAILABLE;
  if (status === "loading") return texts.CHECKING_RELEASE;
  if (app.needsUpdate) return texts.UPDATE;
  return manifest ? texts.installWithSize(formatSize(manifest.sizeBytes)) : texts.INSTALL;
}

function progressLabel(app: Launcher): string {
  if (app.progress?.phase === "install") return texts.INSTALLING;
  if (app.progressPercent !== null && app.progress !== null) {
    return texts.downloadingPercent(
      app.progressPercent,
      formatSize(app.progress.downloaded),
      formatSize(app.progress.total),
    );
  }
  return texts.DOWNLOADING;
}

export function GamePanel({ app }: { app: Launcher }) {
  const installed = app.installation.game_installed;
  const { status } = app.release;
  const primaryDisabled = app.canPlay ? app.locked : app.locked || status !== "ready";
  const primary = () => void (app.canPlay ? app.playGame() : app.installOrUpdate());
  return (
    <div className={`game-panel game-panel-${app.selectedSimulator}`}>
      <div className="game-intro">
        <p className="section-kicker">{texts.FPV_SIMULATOR}</p>
        <h1>{texts.PRODUCT}</h1>
        <p className="game-description">{texts.GAME_DESCRIPTION}</p>
        <p className="preview-note">{texts.PREVIEW_NOTE}</p>
      </div>
      <dl className="game-versions">
        <div>
          <dt>{texts.INSTALLED}</dt>
          <dd>{installed ? (app.installation.installed_version ?? texts.INSTALLED) : texts.NOT_INSTALLED}</dd>
        </div>
        <div>
          <dt>{texts.LATEST_RELEASE}</dt>
          <dd>{latestReleaseText(app)}</dd>
        </div>
      </dl>
      {status === "unavailable" && (
        <div className="release-notice" role="status">
          <strong>{texts.NOT_AVAILABLE_HERE}</strong>
          <p>{texts.NOT_AVAILABLE_DETAIL}</p>
        </div>
      )}
      {status === "error" && (
        <div className="release-notice" role="status">
          <strong>{texts.CHECK_FAILED}</strong>
          <p>{installed ? texts.STILL_AVAILABLE : texts.RETRY_TO_CHECK}</p>
          <button
            type="button"
            className="text-action"
            disabled={app.locked}
            onClick={() => {
              // The notice goes while the check runs: the focus goes on to the primary button,
              // or back to this one when the check fails again.
              app.returnFocusTo([".game-primary", ".release-notice .text-action"]);
              void app.loadRelease(app.selectedSimulator);
            }}
          >
            {texts.RETRY_RELEASE_CHECK}
          </button>
        </div>
      )}
      {app.installation.install_path !== "" && status !== "unavailable" && (
        <div className="install-location">
          <div className="install-location-copy">
            <span>{installed ? texts.INSTALLED_AT : texts.INSTALL_LOCATION}</span>
            <strong title={app.installation.install_path}>{app.installation.install_path}</strong>
          </div>
          {!installed && (
            <button
              type="button"
              className="text-action"
              disabled={app.locked}
              onClick={() => void app.chooseInstallLocation()}
            >
              {texts.CHANGE}
            </button>
          )}
        </div>
      )}
      <div className="game-actions">
        <button type="button" className="btn btn-primary game-primary" disabled={primaryDisabled} onClick={primary}>
          {primaryText(app)}
        </button>
      </div>
      {app.progress !== null && (
        <div className="progress" role="status">
          <div
            className="bar"
            role="progressbar"
            aria-label={texts.INSTALLATION_NAME}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={app.progressPercent ?? undefined}
          >
            {app.progressPercent === null ? (
              <div className="fill indet" />
            ) : (
              <div className="fill" style={{ width: `${app.progressPercent}%` }} />
            )}
          </div>
          <span className="progress-label">{progressLabel(app)}</span>
        </div>
      )}
      {app.errorLine !== null && (
        <p className="error" role="alert">
          {app.errorLine}
        </p>
      )}
      {app.infoLine !== null && <p className="info">{app.infoLine}</p>}
    </div>
  );
}

export function PilotPanel({ app }: { app: Launcher }) {
  const record = app.pilotRecord;
  return (
    <>
      <p className="section-kicker pilot-heading">{texts.YOUR_PILOT}</p>
      {!app.pilotLoaded ? (
        <p className="muted" role="status">
          {texts.LOADING_PILOT}
        </p>
      ) : (
        <div className="pilot-card">
          <div className="pilot-top">
            <img className="pilot-emblem" src={emblem} alt="" />
            <div className="pilot-id">
              <span className="callsign">{record?.callsign ?? texts.NEW_PILOT}</span>
              <span className="pilot-sub">{texts.ACCOUNT_SUB}</span>
            </div>
          </div>
          <div className="classic-progress">
            <p className="progress-caption">{texts.ONLINE_RECORD}</p>
            <div className="pilot-stats">
              <div className="stat">
                <span className="stat-num">{formatSimTime(record?.simSeconds)}</span>
                <span className="stat-label">{texts.SIM_TIME}</span>
              </div>
              <div className="stat">
                <span className={record?.qualified ? "stat-num stat-ok" : "stat-num"}>
                  {record?.qualified ? texts.QUALIFIED_MARK : texts.NOT_QUALIFIED_MARK}
                </span>
                <span className="stat-label">{texts.QUALIFICATION}</span>
              </div>
            </div>
          </div>
          {typeof record?.url === "string" && record.url !== "" && (
            <button type="button" className="text-action profile-action" onClick={app.openProfile}>
              {texts.ONLINE_PROFILE}
            </button>
          )}
        </div>
      )}
    </>
  );
}

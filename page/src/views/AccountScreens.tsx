import type { FormEvent } from "react";

import type { AccountSummary, AuthMode } from "../model";
import * as texts from "../texts";
import { Brand } from "./Brand";
import type { Launcher } from "./launcher";

export function AccountScreens({ app }: { app: Launcher }) {
  return (
    <main className="screen center">
      <Brand />
      {app.accounts.length > 0 && !app.addingAccount ? <AccountRoster app={app} /> : <SignInForm app={app} />}
    </main>
  );
}

export function AccountRoster({ app }: { app: Launcher }) {
  const addAnother = () => {
    app.setAddingAccount(true);
    app.setAuthMode("signin");
    app.setErrorLine(null);
  };
  return (
    <div className="roster">
      <p className="roster-title">{texts.CHOOSE_A_PILOT}</p>
      {app.accounts.map((account, index) => (
        <div className="roster-row" key={account.email}>
          {app.passwordPromptEmail === account.email ? (
            <RosterPasswordForm app={app} email={account.email} row={index + 1} />
          ) : (
            <RosterPick app={app} account={account} />
          )}
        </div>
      ))}
      <button type="button" className="btn btn-ghost add-acct" onClick={addAnother}>
        {texts.ADD_ANOTHER_ACCOUNT}
      </button>
      {app.errorLine !== null && <p className="error">{app.errorLine}</p>}
    </div>
  );
}

function RosterPick({ app, account }: { app: Launcher; account: AccountSummary }) {
  return (
    <>
      <button
        type="button"
        className="roster-pick"
        disabled={app.busy}
        onClick={() => void app.switchAccount(account.email)}
      >
        <span className="roster-email">{account.email}</span>
        <span className="roster-hint">{account.ready ? texts.HINT_SAVED_TAP : texts.HINT_PASSWORD_REQUIRED}</span>
      </button>
      <button
        type="button"
        className="roster-x"
        title={texts.FORGET_TOOLTIP}
        onClick={() => void app.removeAccount(account.email)}
      >
        {texts.FORGET_MARK}
      </button>
    </>
  );
}

function RosterPasswordForm({ app, email, row }: { app: Launcher; email: string; row: number }) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void app.switchAccount(email, app.rosterPassword);
  };
  const cancel = () => {
    app.setPasswordPromptEmail(null);
    app.setRosterPassword("");
    // The row's own pick comes back in place of the form.
    app.returnFocusTo(`.roster-row:nth-of-type(${row}) .roster-pick`);
  };
  return (
    <form className="roster-pw" onSubmit={submit}>
      <span className="roster-email">{email}</span>
      <input
        type="password"
        placeholder={texts.PASSWORD_PLACEHOLDER}
        value={app.rosterPassword}
        onChange={(event) => app.setRosterPassword(event.target.value)}
        autoFocus
      />
      <button type="submit" className="btn btn-primary" disabled={app.busy}>
        {app.busy ? texts.ELLIPSIS : texts.SIGN_IN}
      </button>
      <button type="button" className="btn btn-ghost" onClick={cancel}>
        {texts.CANCEL}
      </button>
    </form>
  );
}

const submitTexts: Record<AuthMode, string> = {
  signin: texts.SIGN_IN,
  signup: texts.CREATE_ACCOUNT,
  reset: texts.SEND_RESET_LINK,
};

const modeLinks: [AuthMode, string][] = [
  ["signin", texts.SIGN_IN],
  ["signup", texts.CREATE_ACCOUNT],
  ["reset", texts.FORGOT_PASSWORD],
];

export function SignInForm({ app }: { app: Launcher }) {
  // Asked for one saved account's password from the home view: only the password is left
  // to type. It switches to that account the way the roster's own password field does, so
  // the account keeps its saved choice to be remembered and the previous pilot leaves the
  // home view at once; the box would change nothing, so it is not offered.
  const prompted =
    app.signedIn &&
    app.authMode === "signin" &&
    app.passwordPromptEmail !== null &&
    app.passwordPromptEmail === app.emailInput;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (prompted) void app.switchAccount(app.emailInput, app.passwordInput);
    else if (app.authMode === "signin") void app.signIn();
    else if (app.authMode === "signup") void app.signUp();
    else void app.resetPassword();
  };
  const back = () => {
    app.setAddingAccount(false);
    app.setErrorLine(null);
    // While someone is signed in the roster is not on screen, so nothing else shows the prompt.
    if (app.signedIn) app.setPasswordPromptEmail(null);
    // A refused password in the prompt emptied the pilot panel; the home view gets it back.
    if (app.signedIn && !app.pilotLoaded) void app.backToPilot();
    // The focus goes back to where the player came from: the account button, or the pilots.
    app.returnFocusTo(app.signedIn ? ".acct-btn" : ".roster-pick");
  };
  return (
    <form className="signin" onSubmit={submit}>
      <label htmlFor="signin-email">{texts.EMAIL_LABEL}</label>
      <input
        id="signin-email"
        type="email"
        placeholder={texts.EMAIL_PLACEHOLDER}
        value={app.emailInput}
        onChange={(event) => app.setEmailInput(event.target.value)}
        autoFocus={!prompted}
      />
      {app.authMode !== "reset" && (
        <>
          <label htmlFor="signin-password">{texts.PASSWORD_LABEL}</label>
          <input
            id="signin-password"
            type="password"
            placeholder={texts.PASSWORD_DOTS}
            value={app.passwordInput}
            onChange={(event) => app.setPasswordInput(event.target.value)}
            autoFocus={prompted}
          />
          {!prompted && (
            <label className="remember">
              <input
                type="checkbox"
                checked={app.rememberMe}
                onChange={(event) => app.setRememberMe(event.target.checked)}
              />
              {texts.REMEMBER_ME}
              <span className="remember-hint">{app.rememberMe ? texts.REMEMBER_ON : texts.REMEMBER_OFF}</span>
            </label>
          )}
        </>
      )}
      <button type="submit" className="btn btn-primary" disabled={app.busy}>
        {app.busy ? texts.WORKING : submitTexts[app.authMode]}
      </button>
      {app.infoLine !== null && <p className="info">{app.infoLine}</p>}
      {app.errorLine !== null && <p className="error">{app.errorLine}</p>}
      <div className="links">
        {modeLinks
          .filter(([mode]) => mode !== app.authMode)
          .map(([mode, text]) => (
            <button
              type="button"
              key={mode}
              onClick={() => {
                app.setAuthMode(mode);
                app.setErrorLine(null);
              }}
            >
              {text}
            </button>
          ))}
        {app.accounts.length > 0 && (
          <button type="button" onClick={back}>
            {app.signedIn ? texts.CANCEL : texts.BACK_TO_PILOTS}
          </button>
        )}
      </div>
    </form>
  );
}

// Every text the page shows or recognises, written out character for character, against the
// page's own table: a changed dash, quote, arrow or dot fails here. The views' tests check the
// same literals where the texts appear.
import { describe, expect, it } from "vitest";

import * as texts from "../../src/texts";

const fixed: [keyof typeof texts, string][] = [
  ["PRODUCT", "Talvenor"],
  ["SITE", "talvenor.com"],
  ["RESTARTING", "Restarting…"],
  ["UNKNOWN_ERROR", "unknown error"],
  ["SIGNED_IN", "signed_in"],
  ["PASSWORD_REQUIRED", "password_required"],
  ["SESSION_EXPIRED", "Your session expired — please sign in again."],
  ["ACCOUNT_CREATED", "Account created. Check your email to confirm it, then sign in."],
  ["RESET_SENT", "If that email has an account, a reset link is on its way."],
  ["CHOOSE_FOLDER_TITLE", "Choose where to install Talvenor Next"],
  ["WORDMARK_ALT", "Talvenor Simulator"],
  ["SIMULATOR_LAUNCHER", "Simulator Launcher"],
  ["CHOOSE_A_PILOT", "Choose a pilot"],
  ["PASSWORD_PLACEHOLDER", "Password"],
  ["SIGN_IN", "Sign in"],
  ["ELLIPSIS", "…"],
  ["CANCEL", "Cancel"],
  ["HINT_SAVED_TAP", "Saved · tap to enter"],
  ["HINT_PASSWORD_REQUIRED", "Password required"],
  ["FORGET_MARK", "✕"],
  ["FORGET_TOOLTIP", "Forget this account"],
  ["ADD_ANOTHER_ACCOUNT", "＋ Add another account"],
  ["EMAIL_LABEL", "Email"],
  ["EMAIL_PLACEHOLDER", "pilot@example.com"],
  ["PASSWORD_LABEL", "Password"],
  ["PASSWORD_DOTS", "••••••••"],
  ["REMEMBER_ME", "Remember me on this device"],
  ["REMEMBER_ON", "Stays signed in — anyone on this device can launch it."],
  ["REMEMBER_OFF", "Asks for the password every time (keeps it locked)."],
  ["WORKING", "Working…"],
  ["CREATE_ACCOUNT", "Create account"],
  ["SEND_RESET_LINK", "Send reset link"],
  ["FORGOT_PASSWORD", "Forgot password?"],
  ["BACK_TO_PILOTS", "Back to pilots"],
  ["CARET", "▾"],
  ["PILOTS", "Pilots"],
  ["HINT_ACTIVE", "Active"],
  ["HINT_SAVED", "Saved"],
  ["HINT_PASSWORD", "Password"],
  ["ADD_ACCOUNT", "＋ Add account"],
  ["SIGN_OUT", "Sign out"],
  ["AREA_SIMULATOR", "Simulator"],
  ["AREA_PILOT", "Pilot account"],
  ["FPV_SIMULATOR", "FPV simulator"],
  [
    "GAME_DESCRIPTION",
    "Fly Millrace and Causeway, learn with 13 lessons, or race two laps across the depot. Your pilot record follows your Talvenor account.",
  ],
  [
    "PREVIEW_NOTE",
    "Replaces Classic. Your existing account, medals and qualification carry over. Previous installations are kept on disk.",
  ],
  ["INSTALLED", "Installed"],
  ["NOT_INSTALLED", "Not installed"],
  ["LATEST_RELEASE", "Latest release"],
  ["CHECKING", "Checking…"],
  ["UNAVAILABLE", "Unavailable"],
  ["UNABLE_TO_CHECK", "Unable to check"],
  ["NOT_AVAILABLE_HERE", "Talvenor is not available on this platform yet."],
  [
    "NOT_AVAILABLE_DETAIL",
    "The replacement macOS build is awaiting native validation. Your pilot record and previous installation are retained.",
  ],
  ["CHECK_FAILED", "Couldn’t check for Talvenor updates."],
  ["STILL_AVAILABLE", "Your installed version is still available."],
  ["RETRY_TO_CHECK", "Retry to check the download."],
  ["RETRY_RELEASE_CHECK", "Retry release check"],
  ["INSTALLED_AT", "Installed at"],
  ["INSTALL_LOCATION", "Install location"],
  ["CHANGE", "Change…"],
  ["LAUNCHING", "Launching Talvenor…"],
  ["PLAY", "Play Talvenor"],
  ["INSTALLING", "Installing Talvenor…"],
  ["NOT_AVAILABLE", "Not available"],
  ["CHECKING_RELEASE", "Checking release…"],
  ["UPDATE", "Update Talvenor"],
  ["INSTALL", "Install Talvenor"],
  ["INSTALLATION_NAME", "Talvenor installation"],
  ["DOWNLOADING", "Downloading Talvenor…"],
  ["YOUR_PILOT", "Your pilot"],
  ["LOADING_PILOT", "Loading your pilot…"],
  ["NEW_PILOT", "New pilot"],
  ["ACCOUNT_SUB", "Talvenor account"],
  ["ONLINE_RECORD", "Online pilot record"],
  ["SIM_TIME", "Sim time"],
  ["QUALIFIED_MARK", "✓"],
  ["NOT_QUALIFIED_MARK", "—"],
  ["QUALIFICATION", "Qualification"],
  ["ONLINE_PROFILE", "Online pilot profile ↗"],
];

// The texts with a value inserted, each with sample values.
const filled: [keyof typeof texts, string, string][] = [
  ["updatingTo", texts.updatingTo("1.2.0"), "Updating launcher to 1.2.0…"],
  ["updatingPercent", texts.updatingPercent("1.2.0", 13), "Updating launcher to 1.2.0… 13%"],
  [
    "updateFailed",
    texts.updateFailed("1.2.0", "unknown error"),
    "Launcher update to 1.2.0 couldn't be applied (unknown error). Continuing with the current version — reinstall from talvenor.com to update.",
  ],
  ["forgetName", texts.forgetName("a@b.c"), "Forget a@b.c"],
  ["installWithSize", texts.installWithSize("1.1 GB"), "Install Talvenor · 1.1 GB"],
  ["downloadingPercent", texts.downloadingPercent(50, "563 MB", "1.1 GB"), "Downloading 50% · 563 MB / 1.1 GB"],
];

describe("the page's texts", () => {
  it.each(fixed)("%s", (name, literal) => expect(texts[name]).toBe(literal));

  it.each(filled)("%s", (_, text, literal) => expect(text).toBe(literal));

  it("are all in the tables above", () => {
    const listed = [...fixed.map(([name]) => name), ...filled.map(([name]) => name)];
    expect(Object.keys(texts).sort()).toEqual([...new Set(listed)].sort());
  });
});

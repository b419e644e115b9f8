// Every text the page shows or recognises. The product word is inserted where a text names it.

export const PRODUCT = "Talvenor";
// The domain of the product's web site, named where the player is sent to reinstall.
export const SITE = "talvenor.com";

// Start-up and self-update.
export const updatingTo = (version: string) => `Updating launcher to ${version}…`;
export const updatingPercent = (version: string, percent: number) => `Updating launcher to ${version}… ${percent}%`;
export const RESTARTING = "Restarting…";
export const updateFailed = (version: string, reason: string) =>
  `Launcher update to ${version} couldn't be applied (${reason}). Continuing with the current version — reinstall from ${SITE} to update.`;
export const UNKNOWN_ERROR = "unknown error";

// Recognised in answers and failures.
export const SIGNED_IN = "signed_in";
export const PASSWORD_REQUIRED = "password_required";

// Operations.
export const SESSION_EXPIRED = "Your session expired — please sign in again.";
export const ACCOUNT_CREATED = "Account created. Check your email to confirm it, then sign in.";
export const RESET_SENT = "If that email has an account, a reset link is on its way.";
export const CHOOSE_FOLDER_TITLE = `Choose where to install ${PRODUCT} Next`;

// Brand block.
export const WORDMARK_ALT = `${PRODUCT} Simulator`;
export const SIMULATOR_LAUNCHER = "Simulator Launcher";

// Roster.
export const CHOOSE_A_PILOT = "Choose a pilot";
export const PASSWORD_PLACEHOLDER = "Password";
export const SIGN_IN = "Sign in";
export const ELLIPSIS = "…";
export const CANCEL = "Cancel";
export const HINT_SAVED_TAP = "Saved · tap to enter";
export const HINT_PASSWORD_REQUIRED = "Password required";
export const FORGET_MARK = "✕";
export const FORGET_TOOLTIP = "Forget this account";
export const forgetName = (email: string) => `Forget ${email}`;
export const ADD_ANOTHER_ACCOUNT = "＋ Add another account";

// Sign-in form.
export const EMAIL_LABEL = "Email";
export const EMAIL_PLACEHOLDER = "pilot@example.com";
export const PASSWORD_LABEL = "Password";
export const PASSWORD_DOTS = "••••••••";
export const REMEMBER_ME = "Remember me on this device";
export const REMEMBER_ON = "Stays signed in — anyone on this device can launch it.";
export const REMEMBER_OFF = "Asks for the password every time (keeps it locked).";
export const WORKING = "Working…";
export const CREATE_ACCOUNT = "Create account";
export const SEND_RESET_LINK = "Send reset link";
export const FORGOT_PASSWORD = "Forgot password?";
export const BACK_TO_PILOTS = "Back to pilots";

// Home view: top bar and account menu.
export const CARET = "▾";
export const PILOTS = "Pilots";
export const HINT_ACTIVE = "Active";
export const HINT_SAVED = "Saved";
export const HINT_PASSWORD = "Password";
export const ADD_ACCOUNT = "＋ Add account";
export const SIGN_OUT = "Sign out";
export const AREA_SIMULATOR = "Simulator";
export const AREA_PILOT = "Pilot account";

// Game panel.
export const FPV_SIMULATOR = "FPV simulator";
export const GAME_DESCRIPTION = `Fly Millrace and Causeway, learn with 13 lessons, or race two laps across the depot. Your pilot record follows your ${PRODUCT} account.`;
export const PREVIEW_NOTE =
  "Replaces Classic. Your existing account, medals and qualification carry over. Previous installations are kept on disk.";
export const INSTALLED = "Installed";
export const NOT_INSTALLED = "Not installed";
export const LATEST_RELEASE = "Latest release";
export const CHECKING = "Checking…";
export const UNAVAILABLE = "Unavailable";
export const UNABLE_TO_CHECK = "Unable to check";
export const NOT_AVAILABLE_HERE = `${PRODUCT} is not available on this platform yet.`;
export const NOT_AVAILABLE_DETAIL =
  "The replacement macOS build is awaiting native validation. Your pilot record and previous installation are retained.";
export const CHECK_FAILED = `Couldn’t check for ${PRODUCT} updates.`;
export const STILL_AVAILABLE = "Your installed version is still available.";
export const RETRY_TO_CHECK = "Retry to check the download.";
export const RETRY_RELEASE_CHECK = "Retry release check";
export const INSTALLED_AT = "Installed at";
export const INSTALL_LOCATION = "Install location";
export const CHANGE = "Change…";
export const LAUNCHING = `Launching ${PRODUCT}…`;
export const PLAY = `Play ${PRODUCT}`;
export const INSTALLING = `Installing ${PRODUCT}…`;
export const NOT_AVAILABLE = "Not available";
export const CHECKING_RELEASE = "Checking release…";
export const UPDATE = `Update ${PRODUCT}`;
export const INSTALL = `Install ${PRODUCT}`;
export const installWithSize = (size: string) => `Install ${PRODUCT} · ${size}`;
export const INSTALLATION_NAME = `${PRODUCT} installation`;
export const downloadingPercent = (percent: number, downloaded: string, total: string) =>
  `Downloading ${percent}% · ${downloaded} / ${total}`;
export const DOWNLOADING = `Downloading ${PRODUCT}…`;

// Pilot panel.
export const YOUR_PILOT = "Your pilot";
export const LOADING_PILOT = "Loading your pilot…";
export const NEW_PILOT = "New pilot";
export const ACCOUNT_SUB = `${PRODUCT} account`;
export const ONLINE_RECORD = "Online pilot record";
export const SIM_TIME = "Sim time";
export const QUALIFIED_MARK = "✓";
export const NOT_QUALIFIED_MARK = "—";
export const QUALIFICATION = "Qualification";
export const ONLINE_PROFILE = "Online pilot profile ↗";

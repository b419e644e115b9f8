/*
 * Assembles the account view the page renders and turns it into JSON. auth_state copies the
 * settings under the settings lock, then the session's e-mail under the sessions mutex, taking the
 * two one after the other rather than nested. account_summaries marks each saved account active
 * and ready, and the first account that is both becomes the signed-in e-mail. The installation
 * status of both simulators is read last, once the settings lock is free.
 */
#include "accounts/auth_state.hpp"

#include <mutex>

#include "accounts/sessions.hpp"

namespace talvenor::accounts {

std::vector<AccountSummary> account_summaries(const std::vector<app::Account>& accounts,
                                              const std::optional<std::string>& session_email,
                                              const std::optional<std::string>& active_email) {
  std::vector<AccountSummary> summaries;
  summaries.reserve(accounts.size());
  for (const auto& account : accounts) {
    // For example, an account matching the live session but holding no saved token is ready, as is
    // one with a saved token and no session; one with neither is not.
    summaries.push_back(AccountSummary{
        account.email,
        account.remember,
        active_email && *active_email == account.email,
        (session_email && *session_email == account.email) || account.refresh_token.has_value(),
    });
  }
  return summaries;
}

Json serialize_installations(const install::InstallationStatus& classic, const install::InstallationStatus& next) {
  Json out = Json::object();
  out["classic"] = install::installation_status_json(classic);
  out["next"] = install::installation_status_json(next);
  return out;
}

Json serialize_account_summary(const AccountSummary& summary) {
  Json out = Json::object();
  out["email"] = summary.email;
  out["remember"] = summary.remember;
  out["active"] = summary.active;
  out["ready"] = summary.ready;
  return out;
}

Json serialize_auth_state(const AuthState& state) {
  Json out = Json::object();
  // Written as JSON null when no account is both active and ready.
  out["email"] = state.email ? Json(*state.email) : Json(nullptr);
  Json accounts = Json::array();
  for (const auto& summary : state.accounts) accounts.push_back(serialize_account_summary(summary));
  out["accounts"] = std::move(accounts);
  // Classic's status is repeated at the top level for pages that predate `installations`.
  const Json classic = install::installation_status_json(state.classic);
  // Copied from the same JSON as `installations.classic`, so the two can never disagree.
  out["installed_version"] = classic["installed_version"];
  out["game_installed"] = classic["game_installed"];
  out["install_path"] = classic["install_path"];
  out["installations"] = serialize_installations(state.classic, state.next);
  return out;
}

AuthState auth_state(const app::App& app) {
  app::Config config;
  {
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  std::optional<std::string> session_email;
  {
    auto& sessions = app.state<Sessions>();
    std::lock_guard lock(sessions.mutex);
    if (sessions.current) session_email = sessions.current->email;
  }
  // `ready` comes from the saved token as stored: opening it could wait for the credential
  // store, and this runs on the window's thread.
  AuthState state;
  state.accounts = account_summaries(config.accounts, session_email, config.active_email);
  // When the active account has neither a session nor a saved token, `email` stays empty even
  // though the settings name an active account.
  for (const auto& summary : state.accounts) {
    if (summary.active && summary.ready) {
      state.email = summary.email;
      break;
    }
  }
  // Both load the settings again themselves, so the settings lock must be free here.
  state.classic = install::installation_status(app, config, SimulatorId::classic);
  state.next = install::installation_status(app, config, SimulatorId::next);
  return state;
}

}  // namespace talvenor::accounts

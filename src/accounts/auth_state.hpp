#pragma once

// The account view the page renders: who is signed in, the saved accounts with their flags,
// and the installation status of both simulators. Built on the thread that delivers the call;
// it changes nothing and never fails.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/app_handle.hpp"
#include "core/config.hpp"
#include "install/installation_status.hpp"

namespace talvenor::accounts {

struct AccountSummary {
  std::string email;
  bool remember = false;
  bool active = false;
  // The launcher holds something to act for the account with: its session or a saved token.
  bool ready = false;
};

struct AuthState {
  std::optional<std::string> email;
  std::vector<AccountSummary> accounts;
  install::InstallationStatus classic;
  install::InstallationStatus next;
};

// A saved token counts as stored, whether or not it can be opened now.
std::vector<AccountSummary> account_summaries(const std::vector<app::Account>& accounts,
                                              const std::optional<std::string>& session_email,
                                              const std::optional<std::string>& active_email);

Json serialize_installations(const install::InstallationStatus& classic, const install::InstallationStatus& next);
Json serialize_account_summary(const AccountSummary& summary);
Json serialize_auth_state(const AuthState& state);

AuthState auth_state(const app::App& app);

}  // namespace talvenor::accounts

#pragma once

// The bodies of the account commands. Every one except reset_password runs while its caller
// holds the account lock, across every request, settings load and save and session change.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/app_handle.hpp"

namespace talvenor::accounts {

inline constexpr const char* signed_in_answer = "signed_in";
inline constexpr const char* confirm_answer = "confirm";
inline constexpr const char* password_required_text = "password_required";
inline constexpr const char* account_not_on_device_text = "That account is not on this device.";

// "signed_in" when the service answered a session, "confirm" when the address must be
// confirmed first.
Result<std::string> sign_up(const app::App& app, std::string_view email, std::string_view password, bool remember);
// The account's e-mail as the service writes it.
Result<std::string> sign_in(const app::App& app, std::string_view email, std::string_view password, bool remember);
Result<std::string> switch_account(const app::App& app, std::string_view email,
                                   const std::optional<std::string>& password);
Result<void> remove_account(const app::App& app, std::string_view email);
// Takes no lock and touches neither the settings nor the session.
Result<void> reset_password(const app::App& app, std::string_view email);
Result<void> sign_out(const app::App& app);

}  // namespace talvenor::accounts

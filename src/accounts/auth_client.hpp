#pragma once

// The client of the hosted authentication service: sign-up, the password and refresh-token
// grants and password recovery. Each call makes its own HTTP client and waits for the
// service; nothing is retried or cached, and no call sends an access token.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/app_handle.hpp"

namespace talvenor::accounts {

inline constexpr const char* authentication_failed_text = "Authentication failed ({}).";
inline constexpr const char* session_expired_text = "The session for {} expired. Please sign in again.";
inline constexpr const char* reset_email_failed_text = "Could not send the reset email. Check the address.";

// The e-mail as the service is sent it: Unicode White_Space removed at both ends only.
std::string trim_email(std::string_view email);

// The text the page shows for an error reply: the first of `error_description`, `msg` and
// `error` that is present decides; its value when a string, else the fallback with the status.
std::string auth_error_message(std::uint16_t status, const Json& reply);

// The parsed reply when the status is 299 or lower.
Result<Json> signup_request(const app::ServiceSettings& services, std::string_view email, std::string_view password);
Result<Json> password_grant(const app::ServiceSettings& services, std::string_view email, std::string_view password);
// `account_email` only fills the expiry text.
Result<Json> refresh_token_grant(const app::ServiceSettings& services, std::string_view refresh_token,
                                 std::string_view account_email);
Result<void> recovery_request(const app::ServiceSettings& services, std::string_view email);

}  // namespace talvenor::accounts

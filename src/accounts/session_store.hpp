#pragma once

// Who is signed in: the one Session in memory, the roster of saved accounts in config.json, and
// a usable access token for the active account (refreshed through the service when needed).
// store_session, upsert_active_account and current_access_token run only under the account
// lock and rely on it: no other account operation runs between their load and save.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/app_handle.hpp"
#include "core/config.hpp"

namespace talvenor::accounts {

inline constexpr const char* no_session_text = "no session returned";
inline constexpr const char* not_signed_in_text = "Not signed in.";
inline constexpr const char* enter_password_text = "Enter the password for {} to sign in.";

// A token counts as usable while more than this many seconds remain.
inline constexpr std::uint64_t token_margin_seconds = 60;
inline constexpr std::uint64_t default_token_lifetime = 3600;

// The reply's access token when it is a non-empty string.
Result<std::string> access_token_of(const Json& reply);

// `expires_at` when it is a whole non-negative number that fits in 64 bits; else `now` plus
// `expires_in` by the same rule; else `now` plus an hour.
std::uint64_t expiry_of(const Json& reply, std::uint64_t now);

// Records the account as active and puts the reply's session in place of any earlier one. When
// the save fails, the earlier session stays unless the account was active already. Gives the
// account's e-mail (the reply's user e-mail when it names one).
Result<std::string> store_session(const app::App& app, const Json& reply, bool remember, std::string_view asked_email);

// Adds the account or updates its first entry, makes it active and saves the settings. The
// token is written (sealed) only when `remember` is set and it is not empty.
Result<void> upsert_active_account(const app::App& app, std::string_view email, bool remember,
                                   std::string_view refresh_token);
// The same, keeping the account's saved token as it is stored (when `remember` is set), so
// that a token that cannot be opened now is not lost.
Result<void> upsert_active_account_keeping_token(const app::App& app, std::string_view email, bool remember);

// The first saved account whose e-mail is active_email.
const app::Account* active_account(const app::Config& config);

// Removes every entry with exactly this e-mail; the rest keep their order.
void remove_saved_account(std::vector<app::Account>& accounts, std::string_view email);

// What the current session offers the active account at `now`: its access token while more
// than the margin remains, else its refresh token (even an empty one); nothing when the
// session is absent or belongs to another account.
struct SessionTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};
SessionTokens session_tokens_for(const std::optional<Session>& session, std::string_view active_email,
                                 std::uint64_t now);

// An access token for the active account, refreshing the session when it is (nearly) expired.
// Another launcher may have spent the token in memory: the refresh takes its turn among every
// launcher's (refresh_turn.hpp), sends the saved token where another launcher has saved one
// since, and saves the new token only while the settings file still holds the one it started
// from (not after another launcher signed the account out or forgot it).
Result<std::string> current_access_token(const app::App& app);

// The same, with the active e-mail it was obtained for.
struct ActiveToken {
  std::string email;
  std::string access_token;
};
Result<ActiveToken> active_access_token(const app::App& app);

}  // namespace talvenor::accounts

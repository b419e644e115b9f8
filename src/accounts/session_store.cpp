#include "accounts/session_store.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>

#include "accounts/auth_client.hpp"
#include "accounts/saved_tokens.hpp"
#include "accounts/sessions.hpp"
#include "platform/clock.hpp"

namespace talvenor::accounts {
namespace {

// A whole non-negative number that fits in 64 bits; a fraction, an exponent, a sign or a
// larger value makes the parser give another kind of number.
std::optional<std::uint64_t> whole_seconds(const Json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> active_email_of(const app::App& app) {
  std::lock_guard lock(app::config_lock());
  return app::load_config(app).active_email;
}

void put_session(const app::App& app, Session session) {
  auto& sessions = app.state<Sessions>();
  std::lock_guard lock(sessions.mutex);
  sessions.current = std::move(session);
}

// What upsert writes into the account's refresh_token.
struct TokenToWrite {
  std::optional<std::string> sealed;  // a new token, already sealed
  bool keep_stored = false;           // keep what the file holds for the account
};

Result<void> write_active_account(const app::App& app, std::string_view email, bool remember,
                                  const TokenToWrite& token) {
  const SealedTokens sealed = seal_clear_tokens(app, false);
  auto lock = app::lock_config_for_change(app);
  if (!lock) return fail(lock.error());
  app::Config config = app::load_config(app);
  app::Account* entry = nullptr;
  for (auto& account : config.accounts) {
    if (account.email == email) {
      entry = &account;
      break;
    }
  }
  std::optional<std::string> written = token.sealed;
  if (token.keep_stored) {
    written = remember && entry != nullptr && entry->refresh_token && !entry->refresh_token->empty()
                  ? entry->refresh_token
                  : std::nullopt;
  }
  if (entry != nullptr) {
    entry->remember = remember;
    entry->refresh_token = std::move(written);
  } else {
    config.accounts.push_back(app::Account{std::string(email), remember, std::move(written)});
  }
  config.active_email = std::string(email);
  use_sealed_tokens(config, sealed);
  return app::save_config(app, config);
}

}  // namespace

Result<std::string> access_token_of(const Json& reply) {
  auto token = string_member(reply, "access_token");
  if (!token || token->empty()) return fail(no_session_text);
  return std::move(*token);
}

std::uint64_t expiry_of(const Json& reply, std::uint64_t now) {
  if (auto at = whole_seconds(reply, "expires_at")) return *at;
  return saturating_add(now, whole_seconds(reply, "expires_in").value_or(default_token_lifetime));
}

Result<std::string> store_session(const app::App& app, const Json& reply, bool remember, std::string_view asked_email) {
  auto access_token = access_token_of(reply);
  if (!access_token) return fail(access_token.error());
  std::string refresh_token = string_member(reply, "refresh_token").value_or("");
  const std::uint64_t expires_at = expiry_of(reply, platform::unix_now());
  std::string email(asked_email);
  if (reply.is_object()) {
    if (const auto user = reply.find("user"); user != reply.end()) {
      if (auto named = string_member(*user, "email")) email = std::move(*named);
    }
  }
  Session session{email, std::move(*access_token), refresh_token, expires_at};
  // A session of the account that is active already takes the earlier one's place at once:
  // who is signed in stays the same, and a refresh's new tokens must outlive a failed save
  // (the old refresh token is spent). Any other session waits until the roster names its
  // account, so that a failed save leaves this launcher signed in as it was.
  const bool already_active = active_email_of(app) == email;
  if (already_active) put_session(app, session);
  if (auto saved = upsert_active_account(app, email, remember, refresh_token); !saved) return fail(saved.error());
  if (!already_active) put_session(app, std::move(session));
  return email;
}

Result<void> upsert_active_account(const app::App& app, std::string_view email, bool remember,
                                   std::string_view refresh_token) {
  TokenToWrite token;
  if (remember && !refresh_token.empty()) {
    auto sealed = seal_refresh_token(app, refresh_token);
    if (!sealed) return fail(sealed.error());
    token.sealed = std::move(*sealed);
  }
  return write_active_account(app, email, remember, token);
}

Result<void> upsert_active_account_keeping_token(const app::App& app, std::string_view email, bool remember) {
  return write_active_account(app, email, remember, TokenToWrite{std::nullopt, true});
}

const app::Account* active_account(const app::Config& config) {
  if (!config.active_email) return nullptr;
  for (const auto& account : config.accounts) {
    if (account.email == *config.active_email) return &account;
  }
  return nullptr;
}

void remove_saved_account(std::vector<app::Account>& accounts, std::string_view email) {
  std::erase_if(accounts, [email](const app::Account& account) { return account.email == email; });
}

SessionTokens session_tokens_for(const std::optional<Session>& session, std::string_view active_email,
                                 std::uint64_t now) {
  if (!session || session->email != active_email) return {};
  if (session->expires_at > saturating_add(now, token_margin_seconds)) return {session->access_token, std::nullopt};
  return {std::nullopt, session->refresh_token};
}

Result<std::string> current_access_token(const app::App& app) {
  auto token = active_access_token(app);
  if (!token) return fail(token.error());
  return std::move(token->access_token);
}

Result<ActiveToken> active_access_token(const app::App& app) {
  app::Config config;
  {
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  if (!config.active_email) return fail(not_signed_in_text);
  const std::string& active_email = *config.active_email;

  SessionTokens tokens;
  {
    auto& sessions = app.state<Sessions>();
    std::lock_guard lock(sessions.mutex);
    tokens = session_tokens_for(sessions.current, active_email, platform::unix_now());
  }
  if (tokens.access_token) return ActiveToken{active_email, std::move(*tokens.access_token)};

  std::optional<std::string> refresh_token = std::move(tokens.refresh_token);
  const app::Account* account = active_account(config);
  if (!refresh_token && account != nullptr) {
    auto saved = saved_token_of(app, *account);
    if (!saved) return fail(saved.error());
    refresh_token = std::move(*saved);
  }
  const bool remember = account != nullptr && account->remember;
  if (!refresh_token) return fail(fmt::format(fmt::runtime(enter_password_text), active_email));

  // The service may spend the old token as it answers: the key that seals the new one must be
  // at hand before, so that nothing waits between the answer and its save.
  if (remember) prepare_sealing_key(app);
  auto reply = refresh_token_grant(app.services(), *refresh_token, active_email);
  if (!reply) return fail(reply.error());
  if (auto stored = store_session(app, *reply, remember, active_email); !stored) return fail(stored.error());
  auto access_token = access_token_of(*reply);
  if (!access_token) return fail(access_token.error());
  return ActiveToken{active_email, std::move(*access_token)};
}

}  // namespace talvenor::accounts

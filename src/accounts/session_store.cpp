#include "accounts/session_store.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <mutex>

#include "accounts/auth_client.hpp"
#include "accounts/refresh_turn.hpp"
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

// The session a token reply gives: the reply's user e-mail when it names one, else the asked one.
Result<Session> session_of_reply(const Json& reply, std::string_view asked_email) {
  auto access_token = access_token_of(reply);
  if (!access_token) return fail(access_token.error());
  std::string email(asked_email);
  if (reply.is_object()) {
    if (const auto user = reply.find("user"); user != reply.end()) {
      if (auto named = string_member(*user, "email")) email = std::move(*named);
    }
  }
  return Session{std::move(email), std::move(*access_token), string_member(reply, "refresh_token").value_or(""),
                 expiry_of(reply, platform::unix_now())};
}

void put_session(const app::App& app, Session session) {
  auto& sessions = app.state<Sessions>();
  std::lock_guard lock(sessions.mutex);
  sessions.current = std::move(session);
}

// What this process last saw of each account's saved token: the stored text, and the token it
// stands for where this process knows it (it wrote that text, or opened it to refresh). A
// stored text that differs from it was written by another launcher since.
struct KnownRecord {
  std::optional<std::string> stored;
  std::optional<std::string> token;
};

struct KnownRecords {
  std::mutex mutex;
  std::map<std::string, KnownRecord> by_email;
};

KnownRecords& known_records() {
  static KnownRecords records;
  return records;
}

KnownRecord known_record(std::string_view email) {
  auto& records = known_records();
  std::lock_guard lock(records.mutex);
  const auto it = records.by_email.find(std::string(email));
  return it != records.by_email.end() ? it->second : KnownRecord{};
}

void remember_record(std::string_view email, KnownRecord record) {
  auto& records = known_records();
  std::lock_guard lock(records.mutex);
  records.by_email[std::string(email)] = std::move(record);
}

const app::Account* account_named(const app::Config& config, std::string_view email) {
  for (const auto& account : config.accounts) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

// What upsert writes into the account's refresh_token.
struct TokenToWrite {
  std::optional<std::string> sealed;  // a new token, already sealed
  std::optional<std::string> token;   // the token it seals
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
  KnownRecord known{token.sealed, token.sealed ? token.token : std::nullopt};
  if (token.keep_stored) {
    written = remember && entry != nullptr && entry->refresh_token && !entry->refresh_token->empty()
                  ? entry->refresh_token
                  : std::nullopt;
    const KnownRecord before = known_record(email);
    known = {written, before.stored == written ? before.token : std::nullopt};
  }
  if (entry != nullptr) {
    entry->remember = remember;
    entry->refresh_token = std::move(written);
  } else {
    config.accounts.push_back(app::Account{std::string(email), remember, std::move(written)});
  }
  config.active_email = std::string(email);
  use_sealed_tokens(config, sealed);
  if (auto saved = app::save_config(app, config); !saved) return saved;
  // As written: a token of an older launcher kept in the clear has just been sealed.
  if (const app::Account* written_entry = account_named(config, email);
      written_entry != nullptr && written_entry->refresh_token != known.stored) {
    known = {written_entry->refresh_token, std::nullopt};
  }
  remember_record(email, std::move(known));
  return {};
}

// The token a refresh sends, chosen in the refresh's turn from what the settings file holds
// now, and the stored text it was chosen beside (which a save of the refresh's successor
// expects to find still there).
struct RefreshFrom {
  std::string token;
  std::optional<std::string> stored;
};

// The session's own token while the saved one is as this process left it (equal to it, or
// newer where its save failed); otherwise the saved token, which another launcher wrote since
// (and may have made by spending the session's). Without a saved token the session's own is
// sent only when it never was the saved one: another launcher may have spent any saved token.
Result<RefreshFrom> refresh_token_to_send(const app::App& app, std::string_view email,
                                          const std::optional<std::string>& session_token) {
  app::Config config;
  {
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  const app::Account* entry = account_named(config, email);
  const std::optional<std::string> stored = entry != nullptr ? entry->refresh_token : std::nullopt;
  const KnownRecord known = known_record(email);
  if (session_token && stored == known.stored) return RefreshFrom{*session_token, stored};
  if (stored) {
    auto opened = open_saved_token(app, *stored);
    if (!opened) return fail(opened.error());
    if (*opened) {
      remember_record(email, KnownRecord{stored, *opened});
      return RefreshFrom{std::move(**opened), stored};
    }
  }
  if (session_token && session_token != known.token) return RefreshFrom{*session_token, stored};
  return fail(fmt::format(fmt::runtime(enter_password_text), email));
}

// Saves a refresh's new token only while the account is still remembered with the stored text
// the refresh started from: another launcher that signed the account out, forgot it or signed
// it in anew meanwhile keeps what it saved. Nothing else of the settings changes.
Result<void> save_refreshed_token(const app::App& app, std::string_view email, const std::string& started_from,
                                  std::string_view refresh_token) {
  std::optional<std::string> sealed_token;
  if (!refresh_token.empty()) {
    auto sealed = seal_refresh_token(app, refresh_token);
    if (!sealed) return fail(sealed.error());
    sealed_token = std::move(*sealed);
  }
  const SealedTokens sealed = seal_clear_tokens(app, false);
  auto lock = app::lock_config_for_change(app);
  if (!lock) return fail(lock.error());
  app::Config config = app::load_config(app);
  for (auto& account : config.accounts) {
    if (account.email != email) continue;
    if (!account.remember || account.refresh_token != started_from) return {};
    account.refresh_token = sealed_token;
    use_sealed_tokens(config, sealed);
    if (auto saved = app::save_config(app, config); !saved) return saved;
    remember_record(email,
                    KnownRecord{sealed_token, sealed_token ? std::optional<std::string>(refresh_token) : std::nullopt});
    return {};
  }
  return {};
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
  auto made = session_of_reply(reply, asked_email);
  if (!made) return fail(made.error());
  Session session = std::move(*made);
  const std::string email = session.email;
  const std::string refresh_token = session.refresh_token;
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
    token.token = std::string(refresh_token);
  }
  return write_active_account(app, email, remember, token);
}

Result<void> upsert_active_account_keeping_token(const app::App& app, std::string_view email, bool remember) {
  return write_active_account(app, email, remember, TokenToWrite{std::nullopt, std::nullopt, true});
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

  // A first look, before the turn: whether there is anything to refresh with at all, and the
  // keys at hand, so that the turn never waits for the credential store.
  const app::Account* account = active_account(config);
  if (!tokens.refresh_token) {
    std::optional<std::string> saved;
    if (account != nullptr) {
      auto opened = saved_token_of(app, *account);
      if (!opened) return fail(opened.error());
      saved = std::move(*opened);
    }
    if (!saved) return fail(fmt::format(fmt::runtime(enter_password_text), active_email));
  }
  const bool remember = account != nullptr && account->remember;
  // The service may spend the old token as it answers: the key that seals the new one must be
  // at hand before, so that nothing waits between the answer and its save.
  if (remember) prepare_sealing_key(app);

  auto turn = take_refresh_turn(app);
  if (!turn) return fail(turn.error());
  auto from = refresh_token_to_send(app, active_email, tokens.refresh_token);
  if (!from) return fail(from.error());
  auto reply = refresh_token_grant(app.services(), from->token, active_email);
  if (!reply) return fail(reply.error());
  auto session = session_of_reply(*reply, active_email);
  if (!session) return fail(session.error());
  std::string access_token = session->access_token;
  const std::string refresh_token = session->refresh_token;
  // In place at once: the token it replaces is spent, whether or not the save below succeeds.
  put_session(app, std::move(*session));
  if (from->stored) {
    if (auto saved = save_refreshed_token(app, active_email, *from->stored, refresh_token); !saved) {
      return fail(saved.error());
    }
  }
  return ActiveToken{active_email, std::move(access_token)};
}

}  // namespace talvenor::accounts

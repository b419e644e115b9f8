/*
 * The account commands built on the authentication client, the saved settings and the in-memory
 * session. Sign-up, sign-in and a switch with a password send the credentials to the service and
 * hand the reply to store_session. Switching to an account that already has a session, or to a
 * remembered one with a saved token, makes it active without a credential request. Removal and
 * sign-out seal the tokens first, then take the settings change lock, load, edit and save the
 * settings and drop the matching session. The session is read and changed only under its own
 * mutex.
 */
#include "accounts/account_actions.hpp"

#include <mutex>

#include "accounts/auth_client.hpp"
#include "accounts/saved_tokens.hpp"
#include "accounts/session_store.hpp"
#include "accounts/sessions.hpp"
#include "core/config.hpp"

namespace talvenor::accounts {
namespace {

// The session is dropped only when it belongs to `email`, compared byte for byte; another
// account's session is left as it is.
void forget_session_of(const app::App& app, std::string_view email) {
  auto& sessions = app.state<Sessions>();
  std::lock_guard lock(sessions.mutex);
  if (sessions.current && sessions.current->email == email) sessions.current.reset();
}

bool has_session_of(const app::App& app, std::string_view email) {
  auto& sessions = app.state<Sessions>();
  std::lock_guard lock(sessions.mutex);
  return sessions.current && sessions.current->email == email;
}

}  // namespace

Result<std::string> sign_up(const app::App& app, std::string_view email, std::string_view password, bool remember) {
  // Before the request: once the service has answered, the sign-in is saved without a wait.
  if (remember) prepare_sealing_key(app);
  auto reply = signup_request(app.services(), email, password);
  if (!reply) return fail(reply.error());
  // Without a session the service wants the address confirmed first; nothing is stored.
  if (!reply->is_object() || !reply->contains("access_token")) return std::string(confirm_answer);
  // The e-mail is stored with its surrounding White_Space trimmed, not as the caller typed it.
  auto stored = store_session(app, *reply, remember, trim_email(email));
  if (!stored) return fail(stored.error());
  return std::string(signed_in_answer);
}

Result<std::string> sign_in(const app::App& app, std::string_view email, std::string_view password, bool remember) {
  if (remember) prepare_sealing_key(app);
  // Unlike sign_up there is no "confirm" case: whatever reply the grant returns goes straight to
  // store_session.
  auto reply = password_grant(app.services(), email, password);
  if (!reply) return fail(reply.error());
  return store_session(app, *reply, remember, trim_email(email));
}

Result<std::string> switch_account(const app::App& app, std::string_view email,
                                   const std::optional<std::string>& password) {
  // The settings are copied under the lock and the lock is released at once, so this function
  // holds it only for the load and never while the service or the credential store is waited on.
  app::Config config;
  {
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  const app::Account* saved = nullptr;
  // The saved entry is matched by exact comparison with `email` as given, untrimmed, and the first
  // match wins; `saved` points into the local copy `config` and stays valid while it lives.
  for (const auto& account : config.accounts) {
    if (account.email == email) {
      saved = &account;
      break;
    }
  }
  // Switching never adds an account: an address not saved on this device fails even when a
  // password is given.
  if (saved == nullptr) return fail(account_not_on_device_text);
  const bool remember = saved->remember;

  // A live session takes precedence, so a password passed alongside it is not sent.
  if (has_session_of(app, email)) {
    // The session is used as it is, whatever its expiry; the saved token stays as stored.
    if (auto made_active = upsert_active_account_keeping_token(app, email, remember); !made_active) {
      return fail(made_active.error());
    }
    return std::string(email);
  }

  // Without a password only a remembered account with a saved token can switch; an account saved
  // without `remember` leaves `token` empty and returns password_required_text.
  if (!password) {
    std::optional<std::string> token;
    if (remember) {
      auto opened = saved_token_of(app, *saved);
      if (!opened) return fail(opened.error());
      token = std::move(*opened);
    }
    if (!token) return fail(password_required_text);
    // Made active with the token as it is stored, not written again: another launcher may have
    // spent the one opened here and saved its successor meanwhile, which the refresh then uses.
    if (auto made_active = upsert_active_account_keeping_token(app, email, true); !made_active) {
      return fail(made_active.error());
    }
    // When the refresh fails the account has already been made active in the settings; the failure
    // is returned without undoing that.
    if (auto refreshed = current_access_token(app); !refreshed) return fail(refreshed.error());
    return std::string(email);
  }

  if (remember) prepare_sealing_key(app);
  auto reply = password_grant(app.services(), email, *password);
  if (!reply) return fail(reply.error());
  return store_session(app, *reply, remember, trim_email(email));
}

Result<void> remove_account(const app::App& app, std::string_view email) {
  // The tokens are sealed before the settings lock is taken, so the lock is not held while they
  // are prepared.
  const SealedTokens sealed = seal_clear_tokens(app, true);
  auto lock = app::lock_config_for_change(app);
  if (!lock) return fail(lock.error());
  app::Config config = app::load_config(app);
  remove_saved_account(config.accounts, email);
  if (config.active_email && *config.active_email == email) {
    // For example, removing the active a@x with b@x and c@x left makes b@x active; removing the
    // last account leaves no active one.
    config.active_email = config.accounts.empty() ? std::nullopt : std::optional(config.accounts.front().email);
  }
  forget_session_of(app, email);
  use_sealed_tokens(config, sealed);
  return app::save_config(app, config);
}

Result<void> reset_password(const app::App& app, std::string_view email) {
  return recovery_request(app.services(), email);
}

// Only the active account's refresh token is cleared: the account stays saved and `active_email`
// is unchanged. With no active account only the sealed tokens are written back.
Result<void> sign_out(const app::App& app) {
  const SealedTokens sealed = seal_clear_tokens(app, true);
  auto lock = app::lock_config_for_change(app);
  if (!lock) return fail(lock.error());
  app::Config config = app::load_config(app);
  if (config.active_email) {
    for (auto& account : config.accounts) {
      if (account.email == *config.active_email) {
        account.refresh_token.reset();
        break;
      }
    }
    forget_session_of(app, *config.active_email);
  }
  use_sealed_tokens(config, sealed);
  return app::save_config(app, config);
}

}  // namespace talvenor::accounts

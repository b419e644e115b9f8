#pragma once

// Refresh tokens at rest. A remembered account's token is a credential, so config.json holds it
// sealed: a versioned text with the token encrypted under a per-user key that the desktop's
// credential store keeps (or, where none answers, a file only the user may read, in the local
// application-data folder). Tokens an older launcher wrote in the clear are used as they are
// and sealed at the next save of the roster. A token that cannot be opened is never sent and
// never dropped by a save; the account acts as one without a saved token meanwhile. A token
// whose key is in a credential store that does not answer (frozen, locked, its unlock prompt
// dismissed) is not one that cannot be opened: the command that needs it fails with
// keyring_silent_text (or keyring_absent_text where no store runs at all), which asks for
// nothing that would drop it.
//
// Sealing never waits for the credential store: a token the service has just issued (and
// perhaps spent the one before it) is saved at once, with the key file's key unless the
// store's key is already at hand. A caller that may wait asks for the store's key first,
// through prepare_sealing_key, before the request that issues the token.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/app_handle.hpp"
#include "core/config.hpp"

namespace talvenor::accounts {

// "sealed-v1:" then the key's home ("cs" credential store, "kf" key file), ":" and Base64.
inline constexpr std::string_view sealed_token_prefix = "sealed-v1:";
inline constexpr const char* token_protection_failed_text = "Could not store the sign-in safely: {}";
inline constexpr const char* keyring_silent_text = "The system keyring did not answer. Unlock it and try again.";
inline constexpr const char* keyring_absent_text =
    "No system keyring is running on this computer. Start your desktop's keyring and try again.";

bool is_sealed_token(std::string_view stored);

// The token a stored text stands for; none when it is sealed and cannot be opened; fails with
// keyring_silent_text when its key's store did not answer.
Result<std::optional<std::string>> open_saved_token(const app::App& app, std::string_view stored);

// Has the credential store's key at hand for the seals that follow (creating it where the store
// holds none); may wait for the store and show its unlock prompt. Where the store gives no key
// the seals use the key file.
void prepare_sealing_key(const app::App& app);

// The text to store for a token; never waits for the credential store.
Result<std::string> seal_refresh_token(const app::App& app, std::string_view token);

// Tokens of the roster still written in the clear, each with the text to store for it. Made
// from a lone load, outside the settings lock (the key may come from the credential store);
// use_sealed_tokens then puts them into the Config of a load-change-save. A token that cannot
// be sealed now is left out and stays as it is rather than being lost. With `may_wait` the
// credential store's key is asked for first when there is a token to seal.
using SealedTokens = std::map<std::string, std::string>;
SealedTokens seal_clear_tokens(const app::App& app, bool may_wait);
void use_sealed_tokens(app::Config& config, const SealedTokens& sealed);

// The usable saved token of an account: its stored token opened, none when absent or
// unreadable; fails as open_saved_token does.
Result<std::optional<std::string>> saved_token_of(const app::App& app, const app::Account& account);

}  // namespace talvenor::accounts

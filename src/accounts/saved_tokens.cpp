#include "accounts/saved_tokens.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/file_lock_wait.hpp"
#include "platform/seal.hpp"
#include "platform/secrets.hpp"
#include "talvenor/launcher_config.hpp"

namespace talvenor::accounts {
namespace {

constexpr std::string_view credential_store_tag = "cs";
constexpr std::string_view key_file_tag = "kf";
constexpr std::string_view key_purpose = "refresh-token-seal";
constexpr std::string_view key_label = "Talvenor Launcher sign-in key";
constexpr const char* key_file_name = "sign-in.key";
constexpr const char* damaged_key_text = "the stored key is damaged";
// How long a launcher waits for another that is making the key file again (a write and a flush).
constexpr auto key_file_repair_wait = std::chrono::seconds(5);

enum class KeyHome { credential_store, key_file };

// Keys are asked for once per process and per place. The lock is held across a store round
// trip, so that this process creates at most one key; only worker threads take it (the
// account view never opens a token). A store that did not answer is asked again by the next
// call: the player may have unlocked it meanwhile (the store itself answers at once while an
// earlier exchange is still unanswered, and shows its unlock prompt once per process).
struct KeyCache {
  std::mutex mutex;
  // Every key the place holds, the one to seal with first.
  std::map<std::string, std::vector<std::string>> keys;
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

std::string credential_store_place() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return fmt::format("cs|{}", bus != nullptr ? bus : "");
}

Result<std::filesystem::path> key_file_path(const app::App& app) {
  auto folder = app.app_local_data_dir();
  if (!folder) return fail(folder.error());
  // The key must never lie beside the file whose tokens it protects.
  if (auto settings = app.app_config_dir(); settings && *settings == *folder) {
    return fail("the local application-data folder is the settings folder");
  }
  return *folder / key_file_name;
}

Result<std::optional<std::string>> decode_key(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  auto key = platform::from_base64(*text);
  if (!key || key->size() != platform::seal_key_size) return fail(damaged_key_text);
  return std::optional<std::string>(std::move(*key));
}

// Why the store gave no keys: it did not answer (frozen, locked, its unlock prompt dismissed,
// refused or left unanswered), or none runs at all.
Result<std::vector<std::string>> unanswered(const std::string& error) {
  return fail(error == platform::store_absent_text ? platform::store_absent_text : platform::store_silent_text);
}

// The store's keys that decode.
Result<std::vector<std::string>> stored_keys() {
  auto found = platform::credential_store_lookup(config::identifier, key_purpose);
  if (!found) return unanswered(found.error());
  std::vector<std::string> keys;
  for (const auto& text : *found) {
    if (auto key = decode_key(text); key && *key) keys.push_back(std::move(**key));
  }
  return keys;
}

Result<std::vector<std::string>> credential_store_keys(bool create) {
  auto keys = stored_keys();
  if (!keys) return fail(keys.error());
  if (!keys->empty()) return keys;
  if (!create) return fail("no key in the credential store");
  if (auto added = platform::credential_store_add(config::identifier, key_purpose, key_label,
                                                  platform::to_base64(platform::random_seal_key()));
      !added) {
    if (added.error() == platform::no_default_keyring_text) return fail(added.error());
    return unanswered(added.error());
  }
  // Another launcher may have added its own key at the same moment: read back what the store
  // holds, so that every launcher seals with the same (oldest) one.
  keys = stored_keys();
  if (!keys) return fail(keys.error());
  if (keys->empty()) return fail("the credential store lost the key");
  return keys;
}

// Whether a saved token of the roster is sealed with the key file's key.
bool roster_needs_key_file(const app::App& app) {
  app::Config config;
  {
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  const std::string sealed_prefix = fmt::format("{}{}:", sealed_token_prefix, key_file_tag);
  return std::ranges::any_of(config.accounts, [&](const app::Account& account) {
    return account.refresh_token && account.refresh_token->starts_with(sealed_prefix);
  });
}

// A key file that holds no whole key (left by an earlier launcher that was killed as it wrote
// the name first and the key after, or by a disk that lost its content) is made again, unless a
// saved token is sealed with it: that token would open with nothing afterwards. Under a lock of
// its own, so that two launchers never each put their own key there.
Result<std::string> remade_key_file(const app::App& app, const std::filesystem::path& path) {
  const auto lock = platform::lock_until(std::filesystem::path(path.native() + ".lock"),
                                         std::chrono::steady_clock::now() + key_file_repair_wait);
  if (!lock) return fail(damaged_key_text);
  auto found = platform::read_user_only_file(path);
  if (!found) return fail(found.error());
  if (auto key = decode_key(*found); key && *key) return std::move(**key);
  if (roster_needs_key_file(app)) return fail(damaged_key_text);
  std::string fresh = platform::random_seal_key();
  if (auto replaced = platform::replace_user_only_file(path, platform::to_base64(fresh)); !replaced) {
    return fail(replaced.error());
  }
  return fresh;
}

Result<std::string> key_file_key(const app::App& app, const std::filesystem::path& path, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto found = platform::read_user_only_file(path);
    if (!found) return fail(found.error());
    auto key = decode_key(*found);
    if (key && *key) return std::move(**key);
    if (!key) return create ? remade_key_file(app, path) : fail(key.error());
    if (!create) return fail("no key file");
    std::string fresh = platform::random_seal_key();
    // Another launcher may create it at the same moment; then its key is read instead.
    if (platform::create_user_only_file(path, platform::to_base64(fresh))) return fresh;
  }
  return fail("the key file could not be created");
}

enum class Ask {
  cached,  // use keys already known, else ask the place
  fresh,   // ask the place again even when keys are known (a key another launcher added since)
  never,   // only keys already known: the caller must not wait for the store
};

Result<std::vector<std::string>> keys_of(const app::App& app, KeyHome home, bool create, Ask ask = Ask::cached) {
  std::string place;
  std::filesystem::path file;
  if (home == KeyHome::credential_store) {
    place = credential_store_place();
  } else {
    auto path = key_file_path(app);
    if (!path) return fail(path.error());
    file = *path;
    place = "kf|" + file.string();
  }
  auto& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  if (const auto it = cache.keys.find(place); it != cache.keys.end() && ask != Ask::fresh) return it->second;
  if (ask == Ask::never && home == KeyHome::credential_store) return fail("the credential store was not asked");
  Result<std::vector<std::string>> keys = fail("");
  if (home == KeyHome::credential_store) {
    keys = credential_store_keys(create);
  } else if (auto key = key_file_key(app, file, create)) {
    keys = std::vector<std::string>{std::move(*key)};
  } else {
    keys = fail(key.error());
  }
  if (keys) cache.keys[place] = *keys;
  return keys;
}

std::optional<std::string> open_with_any(const std::vector<std::string>& keys, std::string_view sealed) {
  for (const auto& key : keys) {
    if (auto token = platform::open_sealed_text(key, sealed)) return std::move(*token);
  }
  return std::nullopt;
}

}  // namespace

bool is_sealed_token(std::string_view stored) { return stored.starts_with(sealed_token_prefix); }

Result<std::optional<std::string>> open_saved_token(const app::App& app, std::string_view stored) {
  if (!is_sealed_token(stored)) return std::optional<std::string>(stored);
  const std::string_view rest = stored.substr(sealed_token_prefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::optional<std::string>{};
  const std::string_view tag = rest.substr(0, colon);
  KeyHome home;
  if (tag == credential_store_tag) {
    home = KeyHome::credential_store;
  } else if (tag == key_file_tag) {
    home = KeyHome::key_file;
  } else {
    return std::optional<std::string>{};
  }
  const std::string_view sealed = rest.substr(colon + 1);
  // Only a store that answered can say that a token will not open; while it is silent or
  // absent the token may well be good.
  const auto unopened = [](const Result<std::vector<std::string>>& keys) -> Result<std::optional<std::string>> {
    if (keys.error() == platform::store_silent_text) return fail(keyring_silent_text);
    if (keys.error() == platform::store_absent_text) return fail(keyring_absent_text);
    return std::optional<std::string>{};
  };
  auto keys = keys_of(app, home, false);
  if (!keys) return unopened(keys);
  if (auto token = open_with_any(*keys, sealed)) return token;
  // Sealed by another launcher with a key it added after this one read the store.
  if (home != KeyHome::credential_store) return std::optional<std::string>{};
  keys = keys_of(app, home, false, Ask::fresh);
  if (!keys) return unopened(keys);
  return open_with_any(*keys, sealed);
}

void prepare_sealing_key(const app::App& app) { (void)keys_of(app, KeyHome::credential_store, true); }

Result<std::string> seal_refresh_token(const app::App& app, std::string_view token) {
  std::string_view tag = credential_store_tag;
  auto keys = keys_of(app, KeyHome::credential_store, true, Ask::never);
  if (!keys) {
    tag = key_file_tag;
    keys = keys_of(app, KeyHome::key_file, true);
  }
  if (!keys) return fail(fmt::format(fmt::runtime(token_protection_failed_text), keys.error()));
  auto sealed = platform::seal_text(keys->front(), token);
  if (!sealed) return fail(fmt::format(fmt::runtime(token_protection_failed_text), sealed.error()));
  return fmt::format("{}{}:{}", sealed_token_prefix, tag, *sealed);
}

SealedTokens seal_clear_tokens(const app::App& app, bool may_wait) {
  app::Config config;
  {
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  SealedTokens sealed;
  bool prepared = !may_wait;
  for (const auto& account : config.accounts) {
    if (!account.refresh_token || is_sealed_token(*account.refresh_token) || sealed.contains(*account.refresh_token)) {
      continue;
    }
    if (!prepared) {
      prepare_sealing_key(app);
      prepared = true;
    }
    if (auto text = seal_refresh_token(app, *account.refresh_token)) sealed.emplace(*account.refresh_token, *text);
  }
  return sealed;
}

void use_sealed_tokens(app::Config& config, const SealedTokens& sealed) {
  for (auto& account : config.accounts) {
    if (!account.refresh_token) continue;
    if (const auto it = sealed.find(*account.refresh_token); it != sealed.end()) account.refresh_token = it->second;
  }
}

Result<std::optional<std::string>> saved_token_of(const app::App& app, const app::Account& account) {
  if (!account.refresh_token) return std::optional<std::string>{};
  return open_saved_token(app, *account.refresh_token);
}

}  // namespace talvenor::accounts

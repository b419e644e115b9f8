#include "accounts/saved_tokens.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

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

enum class KeyHome { credential_store, key_file };

// Keys are asked for once per process and per place: the UI thread reads them for every
// account view. A credential store that failed to answer is not asked again in this process.
struct KeyCache {
  std::mutex mutex;
  std::map<std::string, std::string> keys;
  std::map<std::string, bool> unavailable;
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
  if (!key || key->size() != platform::seal_key_size) return fail("the stored key is damaged");
  return std::optional<std::string>(std::move(*key));
}

Result<std::string> credential_store_key(bool create) {
  auto found = platform::credential_store_lookup(config::identifier, key_purpose);
  if (!found) return fail(found.error());
  auto key = decode_key(*found);
  if (!key) return fail(key.error());
  if (*key) return std::move(**key);
  if (!create) return fail("no key in the credential store");
  std::string fresh = platform::random_seal_key();
  if (auto saved =
          platform::credential_store_save(config::identifier, key_purpose, key_label, platform::to_base64(fresh));
      !saved) {
    return fail(saved.error());
  }
  return fresh;
}

Result<std::string> key_file_key(const std::filesystem::path& path, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto found = platform::read_user_only_file(path);
    if (!found) return fail(found.error());
    auto key = decode_key(*found);
    if (!key) return fail(key.error());
    if (*key) return std::move(**key);
    if (!create) return fail("no key file");
    std::string fresh = platform::random_seal_key();
    // Another launcher may create it at the same moment; then its key is read instead.
    if (platform::create_user_only_file(path, platform::to_base64(fresh))) return fresh;
  }
  return fail("the key file could not be created");
}

Result<std::string> key_of(const app::App& app, KeyHome home, bool create) {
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
  if (const auto it = cache.keys.find(place); it != cache.keys.end()) return it->second;
  if (cache.unavailable.contains(place)) return fail("the credential store did not answer");
  auto key = home == KeyHome::credential_store ? credential_store_key(create) : key_file_key(file, create);
  if (key) {
    cache.keys.emplace(place, *key);
  } else if (home == KeyHome::credential_store && create) {
    cache.unavailable.emplace(place, true);
  }
  return key;
}

}  // namespace

bool is_sealed_token(std::string_view stored) { return stored.starts_with(sealed_token_prefix); }

std::optional<std::string> open_saved_token(const app::App& app, std::string_view stored) {
  if (!is_sealed_token(stored)) return std::string(stored);
  const std::string_view rest = stored.substr(sealed_token_prefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view tag = rest.substr(0, colon);
  KeyHome home;
  if (tag == credential_store_tag) {
    home = KeyHome::credential_store;
  } else if (tag == key_file_tag) {
    home = KeyHome::key_file;
  } else {
    return std::nullopt;
  }
  auto key = key_of(app, home, false);
  if (!key) return std::nullopt;
  auto token = platform::open_sealed_text(*key, rest.substr(colon + 1));
  if (!token) return std::nullopt;
  return std::move(*token);
}

Result<std::string> seal_refresh_token(const app::App& app, std::string_view token) {
  std::string_view tag = credential_store_tag;
  auto key = key_of(app, KeyHome::credential_store, true);
  if (!key) {
    tag = key_file_tag;
    key = key_of(app, KeyHome::key_file, true);
  }
  if (!key) return fail(fmt::format(fmt::runtime(token_protection_failed_text), key.error()));
  auto sealed = platform::seal_text(*key, token);
  if (!sealed) return fail(fmt::format(fmt::runtime(token_protection_failed_text), sealed.error()));
  return fmt::format("{}{}:{}", sealed_token_prefix, tag, *sealed);
}

void seal_plain_tokens(const app::App& app, app::Config& config) {
  for (auto& account : config.accounts) {
    if (!account.refresh_token || is_sealed_token(*account.refresh_token)) continue;
    if (auto sealed = seal_refresh_token(app, *account.refresh_token)) account.refresh_token = std::move(*sealed);
  }
}

std::optional<std::string> saved_token_of(const app::App& app, const app::Account& account) {
  if (!account.refresh_token) return std::nullopt;
  return open_saved_token(app, *account.refresh_token);
}

}  // namespace talvenor::accounts

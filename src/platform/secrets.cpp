#include "platform/secrets.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/os_error.hpp"

namespace talvenor::platform {
namespace {

// A store that asks the user to unlock it, or does not answer at all, must not hold a caller
// for long; the caller falls back meanwhile.
constexpr auto store_time_limit = std::chrono::seconds(10);

const SecretSchema* key_schema() {
  static const SecretSchema schema = {"com.talvenor.launcher.UserKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

constexpr const char* store_silent_text = "the credential store did not answer";

// Runs one exchange with the store on a thread of its own and waits for it up to the time
// limit. Past the limit the exchange is left to end on its own, not cancelled: an unlock
// prompt stays up for a player slow to type the keyring's password (whose answer the next
// start then finds), and cancelling it makes some stores end (and libsecret wait for ever).
template <typename T>
Result<T> within_time_limit(std::function<Result<T>()> exchange) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, exchange = std::move(exchange)] {
    auto result = exchange();
    {
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
    }
    shared->done.notify_one();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, store_time_limit, [&shared] { return shared->result.has_value(); })) {
    return fail(store_silent_text);
  }
  return std::move(*shared->result);
}

std::string take_error(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  return text;
}

Result<std::vector<std::string>> search_store(const std::string& app, const std::string& what) {
  GError* error = nullptr;
  GList* found = secret_password_search_sync(
      key_schema(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error, "application", app.c_str(), "purpose", what.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, store_silent_text));
  struct Stored {
    guint64 created;
    std::string path;
    std::string secret;
  };
  std::vector<Stored> stored;
  // An unlock that the user dismissed or refused does not fail the search: its items come back
  // still locked, and their secrets cannot be read. The store has not given its secrets then,
  // which is not the same as holding none.
  bool withheld = false;
  for (GList* entry = found; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<SecretRetrievable*>(entry->data);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    if (value == nullptr) {
      withheld = true;
      continue;
    }
    const gchar* text = secret_value_get_text(value);
    if (text != nullptr) {
      const gchar* path = G_IS_DBUS_PROXY(item) ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)) : nullptr;
      stored.push_back({secret_retrievable_get_created(item), path != nullptr ? path : "", text});
    }
    secret_value_unref(value);
  }
  g_list_free_full(found, g_object_unref);
  if (withheld) return fail(store_locked_text);
  // Every launcher orders them alike, so that all of them seal with the same one.
  std::ranges::sort(stored, [](const Stored& a, const Stored& b) {
    return a.created != b.created ? a.created < b.created : a.path < b.path;
  });
  std::vector<std::string> secrets;
  secrets.reserve(stored.size());
  for (auto& entry : stored) secrets.push_back(std::move(entry.secret));
  return secrets;
}

// The desktop's default keyring: none where the desktop has none.
struct DefaultKeyring {
  DefaultKeyring() = default;
  DefaultKeyring(DefaultKeyring&& other) noexcept
      : service(std::exchange(other.service, nullptr)), collection(std::exchange(other.collection, nullptr)) {}
  DefaultKeyring& operator=(DefaultKeyring&&) = delete;
  DefaultKeyring(const DefaultKeyring&) = delete;
  DefaultKeyring& operator=(const DefaultKeyring&) = delete;
  ~DefaultKeyring() {
    if (collection != nullptr) g_object_unref(collection);
    if (service != nullptr) g_object_unref(service);
  }
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
};

Result<DefaultKeyring> default_keyring() {
  DefaultKeyring keyring;
  GError* error = nullptr;
  keyring.service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (keyring.service == nullptr) return fail(take_error(error, store_silent_text));
  keyring.collection = secret_collection_for_alias_sync(keyring.service, SECRET_COLLECTION_DEFAULT,
                                                        SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) return fail(take_error(error, store_silent_text));
  return keyring;
}

// Unlocks the keyring; the store shows its prompt only when it is locked. Asked every time
// rather than judged from the proxy's Locked property, which may be stale.
Result<void> unlock(const DefaultKeyring& keyring) {
  GList* objects = g_list_append(nullptr, keyring.collection);
  GError* error = nullptr;
  // A dismissed or refused prompt unlocks nothing and reports no error.
  const int unlocked = secret_service_unlock_sync(keyring.service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  if (error != nullptr) return fail(take_error(error, store_silent_text));
  if (unlocked == 0) return fail(store_locked_text);
  return {};
}

Result<std::vector<std::string>> lookup_in_store(const std::string& app, const std::string& what) {
  auto found = search_store(app, what);
  if (!found || !found->empty()) return found;
  // A keyring that the store loaded from disk while locked shows none of its items: an empty
  // answer says nothing until it is open.
  auto keyring = default_keyring();
  if (!keyring) return fail(keyring.error());
  if (keyring->collection == nullptr) return found;
  if (auto opened = unlock(*keyring); !opened) return fail(opened.error());
  return search_store(app, what);
}

struct NewSecret {
  std::string application;
  std::string purpose;
  std::string label;
  std::string text;
};

Result<void> add_to_store(const NewSecret& secret) {
  auto keyring = default_keyring();
  if (!keyring) return fail(keyring.error());
  if (keyring->collection == nullptr) return fail(no_default_keyring_text);
  if (auto opened = unlock(*keyring); !opened) return fail(opened.error());
  GHashTable* attributes = secret_attributes_build(key_schema(), "application", secret.application.c_str(), "purpose",
                                                   secret.purpose.c_str(), nullptr);
  SecretValue* value = secret_value_new(secret.text.c_str(), -1, "text/plain");
  GError* error = nullptr;
  // Never replaces: a key another launcher stored meanwhile may already seal its tokens.
  SecretItem* item = secret_item_create_sync(keyring->collection, key_schema(), attributes, secret.label.c_str(), value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (item == nullptr || error != nullptr) {
    if (item != nullptr) g_object_unref(item);
    return fail(take_error(error, "the credential store refused the secret"));
  }
  g_object_unref(item);
  return {};
}

}  // namespace

Result<std::vector<std::string>> credential_store_lookup(std::string_view application, std::string_view purpose) {
  return within_time_limit<std::vector<std::string>>(
      [app = std::string(application), what = std::string(purpose)]() { return lookup_in_store(app, what); });
}

Result<void> credential_store_add(std::string_view application, std::string_view purpose, std::string_view label,
                                  std::string_view secret) {
  return within_time_limit<void>([secret = NewSecret{std::string(application), std::string(purpose), std::string(label),
                                                     std::string(secret)}]() { return add_to_store(secret); });
}

Result<std::optional<std::string>> read_user_only_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(os_error_text(code));
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return fail("the key file may be read by others and is not trusted");
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(os_error_text(code));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Result<void> create_user_only_file(const std::filesystem::path& path, std::string_view content) {
  std::error_code error;
  const auto folder = path.parent_path();
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(os_error_text(error));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error) return fail(os_error_text(error));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return fail(os_error_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(os_error_text(code));
    }
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return fail(os_error_text(code));
  }
  ::close(fd);
  return {};
}

}  // namespace talvenor::platform

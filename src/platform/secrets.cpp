#include "platform/secrets.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "platform/durable_file.hpp"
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

// Exchanges that outlived the time limit and still wait for the store. While one does, the store
// is not asked again: another exchange would only wait as long (a frozen store) or come to
// stand behind the prompt already up. Its end (the store answered at last, the prompt was
// answered or dismissed) is the store's sign that asking again may help.
struct Overdue {
  std::mutex mutex;
  int exchanges = 0;
};

Overdue& overdue() {
  static Overdue late;
  return late;
}

// Set once this process has shown the store's unlock prompt: a player who dismissed it is not
// asked again during this run; one who unlocks the keyring elsewhere finds it used at the next
// exchange.
std::atomic<bool> unlock_offered{false};

// Runs one exchange with the store on a thread of its own and waits for it up to the time
// limit. Past the limit the exchange is left to end on its own, not cancelled: an unlock
// prompt stays up for a player slow to type the keyring's password (whose answer the next
// exchange then finds), and cancelling it makes some stores end (and libsecret wait for ever).
// The same holds when the process ends: the prompt's Dismiss, which cancelling sends, aborts
// the keyring daemon while its prompt is up, and a prompt left up does no harm (its answer
// serves the next start).
template <typename T>
Result<T> within_time_limit(std::function<Result<T>()> exchange) {
  {
    auto& late = overdue();
    std::lock_guard lock(late.mutex);
    if (late.exchanges > 0) return fail(store_silent_text);
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
    bool overdue = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, exchange = std::move(exchange)] {
    auto result = exchange();
    bool was_overdue = false;
    {
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
      was_overdue = shared->overdue;
    }
    shared->done.notify_one();
    if (was_overdue) {
      auto& late = overdue();
      std::lock_guard lock(late.mutex);
      --late.exchanges;
    }
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, store_time_limit, [&shared] { return shared->result.has_value(); })) {
    // Marked while the result cannot arrive, so that its thread always sees the mark.
    shared->overdue = true;
    auto& late = overdue();
    std::lock_guard count(late.mutex);
    ++late.exchanges;
    return fail(store_silent_text);
  }
  return std::move(*shared->result);
}

// Errors that say no store runs (or can be started) on the bus.
bool store_missing(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_FAILED:
      return true;
    default:
      return false;
  }
}

std::string take_error(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string text = store_missing(error) ? store_absent_text : error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  return text;
}

Result<std::vector<std::string>> search_store(const std::string& app, const std::string& what) {
  GError* error = nullptr;
  GList* found = secret_password_search_sync(
      key_schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error,
      "application", app.c_str(), "purpose", what.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, store_silent_text));
  struct Stored {
    guint64 created;
    std::string path;
    std::string secret;
  };
  std::vector<Stored> stored;
  // Items of a locked keyring come back still locked, and their secrets cannot be read. The
  // store has not given its secrets then, which is not the same as holding none.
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
  // No session bus to reach a store on.
  if (keyring.service == nullptr) {
    if (error != nullptr) g_error_free(error);
    return fail(store_absent_text);
  }
  keyring.collection = secret_collection_for_alias_sync(keyring.service, SECRET_COLLECTION_DEFAULT,
                                                        SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) return fail(take_error(error, store_silent_text));
  return keyring;
}

// Whether the keyring is locked now, as the store says; the proxy's own Locked property may be
// stale.
Result<bool> locked_now(const DefaultKeyring& keyring) {
  auto* proxy = G_DBUS_PROXY(keyring.collection);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) return fail(take_error(error, store_silent_text));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

// Opens a locked keyring: the first time in this process through the store's unlock prompt,
// later only as the user left it.
Result<void> open_keyring(const DefaultKeyring& keyring) {
  auto locked = locked_now(keyring);
  if (!locked) return fail(locked.error());
  if (!*locked) return {};
  if (unlock_offered.exchange(true)) return fail(store_locked_text);
  GList* objects = g_list_append(nullptr, keyring.collection);
  GError* error = nullptr;
  // A dismissed or refused prompt unlocks nothing and reports no error.
  const int unlocked = secret_service_unlock_sync(keyring.service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  if (error != nullptr) return fail(take_error(error, store_silent_text));
  if (unlocked == 0) return fail(store_locked_text);
  return {};
}

// Without a session bus no store can run.
Result<void> reach_session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return fail(store_absent_text);
  }
  g_object_unref(bus);
  return {};
}

Result<std::vector<std::string>> lookup_in_store(const std::string& app, const std::string& what) {
  if (auto bus = reach_session_bus(); !bus) return fail(bus.error());
  auto found = search_store(app, what);
  if (found ? !found->empty() : found.error() != store_locked_text) return found;
  // A keyring that the store loaded from disk while locked shows none of its items: an empty
  // answer says nothing until it is open.
  auto keyring = default_keyring();
  if (!keyring) return fail(keyring.error());
  if (keyring->collection == nullptr) return found;
  if (auto opened = open_keyring(*keyring); !opened) return fail(opened.error());
  return search_store(app, what);
}

struct NewSecret {
  std::string application;
  std::string purpose;
  std::string label;
  std::string text;
};

Result<void> add_to_store(const NewSecret& secret) {
  if (auto bus = reach_session_bus(); !bus) return fail(bus.error());
  auto keyring = default_keyring();
  if (!keyring) return fail(keyring.error());
  if (keyring->collection == nullptr) return fail(no_default_keyring_text);
  if (auto opened = open_keyring(*keyring); !opened) return fail(opened.error());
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

// libsecret keeps one connection to the store for the whole process, which follows the store's
// bus name only where a main loop runs to hear that its owner changed (the window's does). A
// store that ended and was started again then looks gone to a process without one: where the
// store seems gone, the connection is made anew and the exchange tried once more. Exchanges
// take turns (the caller's keys lock, and none starts while one is overdue), so no other
// exchange is using the connection dropped here.
template <typename T>
Result<T> reconnecting(const std::function<Result<T>()>& exchange) {
  auto result = exchange();
  if (result || result.error() != store_absent_text || !reach_session_bus()) return result;
  secret_service_disconnect();
  return exchange();
}

}  // namespace

Result<std::vector<std::string>> credential_store_lookup(std::string_view application, std::string_view purpose) {
  return within_time_limit<std::vector<std::string>>([app = std::string(application), what = std::string(purpose)]() {
    return reconnecting<std::vector<std::string>>([&] { return lookup_in_store(app, what); });
  });
}

Result<void> credential_store_add(std::string_view application, std::string_view purpose, std::string_view label,
                                  std::string_view secret) {
  return within_time_limit<void>(
      [secret = NewSecret{std::string(application), std::string(purpose), std::string(label), std::string(secret)}]() {
        return reconnecting<void>([&] { return add_to_store(secret); });
      });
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

namespace {

// A new file beside `path`, only the user's, holding `content` on disk: the name it has, or
// the system's error text. Made by name (not through a call that makes its own name), with
// O_EXCL and O_NOFOLLOW, so that nothing another user put in the folder is ever written through.
Result<std::filesystem::path> user_only_temporary(const std::filesystem::path& path, std::string_view content) {
  std::error_code error;
  const auto folder = path.parent_path();
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(os_error_text(error));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error) return fail(os_error_text(error));
  }
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path.filename().native() + ".tmp-";
    for (int i = 0; i < 6; ++i) name += letters[pick(random)];
    const std::filesystem::path temporary = folder / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    std::size_t written = 0;
    int code = 0;
    while (code == 0 && written < content.size()) {
      const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
      if (put < 0) {
        if (errno != EINTR) code = errno;
        continue;
      }
      written += static_cast<std::size_t>(put);
    }
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
      ::unlink(temporary.c_str());
      return fail(os_error_text(code));
    }
    return temporary;
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace

Result<void> create_user_only_file(const std::filesystem::path& path, std::string_view content) {
  auto temporary = user_only_temporary(path, content);
  if (!temporary) return fail(temporary.error());
  // The name comes to the whole content at once, and only where nothing has it yet.
  if (::link(temporary->c_str(), path.c_str()) == 0) {
    ::unlink(temporary->c_str());
  } else if (errno == EEXIST) {
    ::unlink(temporary->c_str());
    return fail(os_error_text(EEXIST));
  } else {
    // A file system without hard links (FAT, some FUSE ones): a rename that replaces nothing.
    auto moved = rename_no_replace(*temporary, path);
    if (!moved || !*moved) ::unlink(temporary->c_str());
    if (!moved) return fail(moved.error());
    if (!*moved) return fail(os_error_text(EEXIST));
  }
  if (auto synced = sync_folder(path.parent_path()); !synced) return fail(synced.error());
  return {};
}

Result<void> replace_user_only_file(const std::filesystem::path& path, std::string_view content) {
  auto temporary = user_only_temporary(path, content);
  if (!temporary) return fail(temporary.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary->c_str());
    return fail(os_error_text(code));
  }
  if (auto synced = sync_folder(path.parent_path()); !synced) return fail(synced.error());
  return {};
}

}  // namespace talvenor::platform

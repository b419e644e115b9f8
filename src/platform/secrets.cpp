#include "platform/secrets.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os_error.hpp"

namespace talvenor::platform {
namespace {

// A store that asks the user to unlock it must not hold a caller (the UI thread among them)
// for long; the call is cancelled and the caller falls back.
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

// Cancels a GCancellable when the time limit passes before the call has finished.
class Watchdog {
 public:
  Watchdog() : cancellable_(g_cancellable_new()), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, store_time_limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  }

  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

std::string take_error(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  return text;
}

}  // namespace

Result<std::vector<std::string>> credential_store_lookup(std::string_view application, std::string_view purpose) {
  const std::string app(application);
  const std::string what(purpose);
  Watchdog watchdog;
  GError* error = nullptr;
  GList* found = secret_password_search_sync(
      key_schema(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      watchdog.cancellable(), &error, "application", app.c_str(), "purpose", what.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, "the credential store did not answer"));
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
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, watchdog.cancellable(), nullptr);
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

Result<void> credential_store_add(std::string_view application, std::string_view purpose, std::string_view label,
                                  std::string_view secret) {
  const std::string app(application);
  const std::string what(purpose);
  const std::string shown(label);
  const std::string text(secret);
  Watchdog watchdog;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, watchdog.cancellable(), &error);
  if (service == nullptr) return fail(take_error(error, "the credential store did not answer"));
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, watchdog.cancellable(), &error);
  if (collection == nullptr) {
    g_object_unref(service);
    if (error != nullptr) return fail(take_error(error, "the credential store did not answer"));
    return fail(no_default_keyring_text);
  }
  bool unlocked = true;
  if (secret_collection_get_locked(collection)) {
    GList* locked = g_list_append(nullptr, collection);
    // A dismissed or refused prompt unlocks nothing and reports no error.
    unlocked = secret_service_unlock_sync(service, locked, watchdog.cancellable(), nullptr, &error) > 0;
    g_list_free(locked);
  }
  if (error == nullptr && !unlocked) {
    g_object_unref(collection);
    g_object_unref(service);
    return fail(store_locked_text);
  }
  SecretItem* item = nullptr;
  if (error == nullptr) {
    GHashTable* attributes =
        secret_attributes_build(key_schema(), "application", app.c_str(), "purpose", what.c_str(), nullptr);
    SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
    // Never replaces: a key another launcher stored meanwhile may already seal its tokens.
    item = secret_item_create_sync(collection, key_schema(), attributes, shown.c_str(), value, SECRET_ITEM_CREATE_NONE,
                                   watchdog.cancellable(), &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
  }
  g_object_unref(collection);
  g_object_unref(service);
  if (item == nullptr || error != nullptr) {
    if (item != nullptr) g_object_unref(item);
    return fail(take_error(error, "the credential store refused the secret"));
  }
  g_object_unref(item);
  return {};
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

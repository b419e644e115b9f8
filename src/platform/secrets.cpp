#include "platform/secrets.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<std::optional<std::string>> credential_store_lookup(std::string_view application, std::string_view purpose) {
  const std::string app(application);
  const std::string what(purpose);
  Watchdog watchdog;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(key_schema(), watchdog.cancellable(), &error, "application", app.c_str(),
                                              "purpose", what.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, "the credential store did not answer"));
  if (secret == nullptr) return std::optional<std::string>{};
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

Result<void> credential_store_save(std::string_view application, std::string_view purpose, std::string_view label,
                                   std::string_view secret) {
  const std::string app(application);
  const std::string what(purpose);
  const std::string shown(label);
  const std::string value(secret);
  Watchdog watchdog;
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, shown.c_str(),
                                                     value.c_str(), watchdog.cancellable(), &error, "application",
                                                     app.c_str(), "purpose", what.c_str(), nullptr);
  if (!stored || error != nullptr) return fail(take_error(error, "the credential store refused the secret"));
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

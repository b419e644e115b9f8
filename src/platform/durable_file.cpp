#include "platform/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"

namespace talvenor::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // close() reports write-back errors on some file systems, so its result counts.
  int release_and_close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

constexpr std::string_view temp_infix = ".tmp-";
constexpr std::size_t temp_random_chars = 6;  // what mkostemp puts in place of "XXXXXX"

// The name mkostemp gives a temporary copy of `target_name`: the name, ".tmp-" and six
// letters or digits. Nothing else in the folder can look like that.
bool is_temp_name_of(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + temp_infix.size() + temp_random_chars) return false;
  if (!name.starts_with(target_name) || name.substr(target_name.size(), temp_infix.size()) != temp_infix) return false;
  for (char c : name.substr(name.size() - temp_random_chars)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

// Failures are ignored: the next save tries again.
void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string target_name = target.filename().native();
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return;
    if (!is_temp_name_of(entries->path().filename().native(), target_name)) continue;
    std::error_code ignored;
    if (entries->is_regular_file(ignored)) std::filesystem::remove(entries->path(), ignored);
  }
}

Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string temp = (folder / (target.filename().native() + std::string(temp_infix) + "XXXXXX")).native();
  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return fail(os_error_text(errno));

  auto written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) written = fail(os_error_text(errno));
  if (written && file.release_and_close() != 0) written = fail(os_error_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The change has taken effect: what readers see from now on is the new file, so the answer
  // says so. A folder flush that fails leaves only the rename's way to the disk in doubt; it
  // is tried once more and otherwise noted where the launcher's own messages go.
  if (auto flushed = sync_folder(folder); !flushed) {
    if (auto again = sync_folder(folder); !again) {
      std::fprintf(stderr, "the folder of %s could not be flushed to disk after the save: %s\n", target.c_str(),
                   again.error().c_str());
    }
  }
  return {};
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  // The file system cannot refuse to replace by itself: look first, then rename.
  std::error_code error;
  if (std::filesystem::symlink_status(to, error).type() != std::filesystem::file_type::not_found) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return true;
}

Result<void> create_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return fail(os_error_text(errno));
  auto written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) written = fail(os_error_text(errno));
  if (written && file.release_and_close() != 0) written = fail(os_error_text(errno));
  if (!written) ::unlink(path.c_str());
  return written;
}

Result<void> sync_file_system(const std::filesystem::path& path) {
  Fd handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (handle.get() < 0) return fail(os_error_text(errno));
  if (::syncfs(handle.get()) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_error_text(errno));
  // Some file systems cannot flush a folder; the rename itself has still happened.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) return fail(os_error_text(errno));
  return {};
}

int create_file_anew(const std::filesystem::path& path) {
  // Another process may plant a name again between the removal and the creation; a few
  // rounds outlast a race, and one that keeps planting gets the creation's own refusal.
  constexpr int attempts = 3;
  for (int attempt = 1;; ++attempt) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST || attempt == attempts) return fd;
  }
}

Result<void> write_empty_file(const std::filesystem::path& path) {
  Fd file(create_file_anew(path));
  if (file.get() < 0) return fail(os_error_text(errno));
  if (file.release_and_close() != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace talvenor::platform

#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/clock.hpp"

namespace talvenor::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view set_aside_suffix = ".set-aside-";

struct Opened {
  int fd = -1;
  int error = 0;
  bool not_a_file = false;  // something else than a regular file has the name
};

// The system short of memory or descriptors for a moment: such an error says nothing of the
// lock. Counted as held by another, never as a file system without locks, which would let a
// change go on unlocked beside the process that holds it; a caller that may wait tries again.
// (A signal's EINTR is retried where it comes.)
bool passing_shortage(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE; }

FileLock::State state_after(int error) {
  return error == EWOULDBLOCK || passing_shortage(error) ? FileLock::State::held_other : FileLock::State::unavailable;
}

Opened open_lock_file(const fs::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // A link (ELOOP), a folder (EISDIR) or a socket (ENXIO).
    return {-1, error, error == ELOOP || error == EISDIR || error == ENXIO};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return {-1, error, false};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return {-1, EINVAL, true};
  }
  return {fd, 0, false};
}

// flock once, not waited for: 0, or the errno.
int lock_once(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool is_regular_or_missing(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// Renames `from` to `to` unless something has that name: 0, EEXIST, or the rename's errno.
int rename_unless_taken(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace by itself: look first, then rename.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves what has the lock file's name to <name>.set-aside-<unix seconds>, with ".1", ".2", ...
// added when that name is taken. Renamed, never removed or followed: a link's target and a
// folder's files stay as they were. 0, or the failed rename's errno.
int move_aside(const fs::path& path) {
  const std::string base = path.native() + std::string(set_aside_suffix) + std::to_string(unix_now());
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const fs::path aside = attempt == 0 ? base : base + "." + std::to_string(attempt);
    const int error = rename_unless_taken(path, aside);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

}  // namespace

FileLock FileLock::try_lock(const fs::path& path) {
  Opened opened = open_lock_file(path);
  if (opened.not_a_file) return set_aside_and_lock(path);
  if (opened.fd < 0) return {-1, state_after(opened.error), opened.error};
  const int error = lock_once(opened.fd);
  if (error == 0) return {opened.fd, State::held, 0};
  ::close(opened.fd);
  return not_locked(error);
}

FileLock FileLock::not_locked(int error) {
  FileLock lock(-1, state_after(error), error);
  lock.locks_refused_ = lock.state_ == State::unavailable;
  return lock;
}

// Only a regular file is ever made at the name, and only what is not one is ever moved away,
// so a lock file once in place keeps its name for every process. The folder's own lock keeps
// two processes from setting aside at once: one of them could otherwise move away the file
// that the other has just made and locked.
FileLock FileLock::set_aside_and_lock(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return {-1, state_after(errno), errno};
  const int folder_error = lock_once(folder_fd);
  if (folder_error != 0) {
    ::close(folder_fd);
    return not_locked(folder_error);
  }
  const int aside_error = is_regular_or_missing(path) ? 0 : move_aside(path);
  FileLock lock(-1, State::unavailable, aside_error);
  if (aside_error == 0) {
    const Opened opened = open_lock_file(path);
    if (opened.fd >= 0) {
      const int error = lock_once(opened.fd);
      if (error == 0) {
        lock = FileLock(opened.fd, State::held, 0);
      } else {
        ::close(opened.fd);
        lock = not_locked(error);
      }
    } else {
      lock = FileLock(-1, state_after(opened.error), opened.error);
    }
  }
  ::close(folder_fd);
  return lock;
}

bool FileLock::holds(const fs::path& path) const {
  struct stat mine {};
  struct stat named {};
  return held() && ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::unavailable)),
      error_(std::exchange(other.error_, 0)),
      locks_refused_(std::exchange(other.locks_refused_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::unavailable);
    error_ = std::exchange(other.error_, 0);
    locks_refused_ = std::exchange(other.locks_refused_, false);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace talvenor::platform

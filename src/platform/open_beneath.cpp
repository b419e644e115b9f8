#include "platform/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

namespace talvenor::platform {

namespace {

// Cleared for good once the kernel (or a sandbox's filter) turns out not to know openat2.
std::atomic<bool> have_openat2{true};

// An O_PATH descriptor of a link is the link itself rather than a refusal; looked at, it is
// refused here as the kernel refuses to follow one. `folder`: whether it must be a folder.
bool refused(int fd, bool folder) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return true;
  if (S_ISLNK(info.st_mode)) {
    errno = ELOOP;
    return true;
  }
  if (folder && !S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return true;
  }
  return false;
}

void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

class Walk {
 public:
  explicit Walk(int folder) : at_(folder) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() { close_own(); }

  // Steps into the folder `name`, which must be one and not a link; needs only the right to
  // search the folders on the way, as the kernel's own resolution does.
  bool step(const std::string& name) {
    const int next = ::openat(at_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return false;
    if (refused(next, true)) {
      close_keeping_errno(next);
      return false;
    }
    close_own();
    at_ = next;
    own_ = true;
    return true;
  }

  int at() const { return at_; }

 private:
  void close_own() {
    if (own_) close_keeping_errno(at_);
  }
  int at_;
  bool own_ = false;
};

int open_by_walking(int folder, const char* path, int flags, unsigned mode) {
  const std::string_view whole(path);
  if (whole.starts_with('/')) {
    errno = EXDEV;
    return -1;
  }
  Walk walk(folder);
  std::string name;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(whole.find('/', start), whole.size());
    name.assign(whole.substr(start, end - start));
    const bool last = end == whole.size();
    start = end + 1;
    if (name == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!last) {
      if (!name.empty() && name != "." && !walk.step(name)) return -1;
      continue;
    }
    if (name.empty()) name = ".";
    // O_PATH with O_DIRECTORY answers a link with ENOTDIR; it is looked at instead.
    const bool as_path = (flags & O_PATH) != 0;
    const int fd = ::openat(walk.at(), name.c_str(), (as_path ? flags & ~O_DIRECTORY : flags) | O_NOFOLLOW, mode);
    if (fd >= 0 && as_path && refused(fd, (flags & O_DIRECTORY) != 0)) {
      close_keeping_errno(fd);
      return -1;
    }
    return fd;
  }
}

}  // namespace

int open_beneath(int folder, const char* path, int flags, unsigned mode) {
  if (have_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<unsigned>(flags) | O_NOFOLLOW;
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    if (errno == ENOSYS) have_openat2.store(false, std::memory_order_relaxed);
  }
  return open_by_walking(folder, path, flags, mode);
}

}  // namespace talvenor::platform

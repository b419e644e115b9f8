#include "platform/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace talvenor::platform {

namespace {

// Cleared for good once the kernel (or a sandbox's filter) turns out not to know openat2.
std::atomic<bool> have_openat2{true};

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
  return ::openat(folder, path, flags | O_NOFOLLOW, mode);
}

}  // namespace talvenor::platform

// Preloaded into launcher-ipc by the suites that need the file system to refuse something that
// a real disk refuses only rarely. TALVENOR_FAIL_FLOCK=<errno> makes every flock() fail with
// that error (a home on NFS without its lock service answers EBADF or ENOLCK, some FUSE file
// systems EOPNOTSUPP); TALVENOR_FAIL_SYNC_FILE_RANGE=<errno> every sync_file_range() (a disk
// that reports a write-back error, EIO, while a download is written). A call whose variable
// is not set goes through to the system. Each refused call appends its name and a line break
// to the file that TALVENOR_FAILED_CALLS_LOG names, if any.

#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int injected(const char* variable) {
  const char* text = std::getenv(variable);
  return text == nullptr ? 0 : std::atoi(text);
}

template <class Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int refuse(const char* name, int error) {
  if (const char* log = std::getenv("TALVENOR_FAILED_CALLS_LOG")) {
    if (std::FILE* file = std::fopen(log, "ae")) {
      std::fprintf(file, "%s\n", name);
      std::fclose(file);
    }
  }
  errno = error;
  return -1;
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  static const int error = injected("TALVENOR_FAIL_FLOCK");
  if (error == 0) return real<int (*)(int, int)>("flock")(fd, operation);
  return refuse("flock", error);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  static const int error = injected("TALVENOR_FAIL_SYNC_FILE_RANGE");
  if (error == 0)
    return real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range")(fd, offset, count, flags);
  return refuse("sync_file_range", error);
}

// Preloaded into launcher-ipc by the suites that need the file system to refuse something that
// a real disk refuses only rarely. TALVENOR_FAIL_FLOCK=<errno> makes every flock() fail with
// that error (a home on NFS without its lock service answers EBADF or ENOLCK, some FUSE file
// systems EOPNOTSUPP); TALVENOR_FAIL_SYNC_FILE_RANGE=<errno> every sync_file_range() (a disk
// that reports a write-back error, EIO, while a download is written). For the steps of a
// durable save: TALVENOR_FAIL_RENAME=<errno> every rename(), TALVENOR_FAIL_FSYNC_FILE=<errno>
// every fsync() of a file, TALVENOR_FAIL_FSYNC_FOLDER=<errno> every fsync() of a folder,
// TALVENOR_FAIL_SYNCFS=<errno> every syncfs(); TALVENOR_FAIL_OPEN_CREATE=<errno> every open() that
// may create its file (O_CREAT), as on a read-only folder; with TALVENOR_FAIL_PATH=<text> only those whose
// path (either path of a rename) holds that text. TALVENOR_FAIL_RENAME covers renameat2() too (a
// rename that refuses to replace). TALVENOR_FAIL_FLOCK_PATH=<text> limits TALVENOR_FAIL_FLOCK to the
// files whose path holds that text (EWOULDBLOCK there: another process holds that lock). A call whose variable is not
// set, or whose path does not match, goes through to the system. Each refused call appends its name and a line break to
// the file that TALVENOR_FAILED_CALLS_LOG names, if any.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool path_matches(const char* path) {
  const char* wanted = std::getenv("TALVENOR_FAIL_PATH");
  return wanted == nullptr || (path != nullptr && std::strstr(path, wanted) != nullptr);
}

bool fd_matches(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return path_matches(nullptr);
  path[length] = '\0';
  return path_matches(path);
}

bool flock_path_matches(int fd) {
  const char* wanted = std::getenv("TALVENOR_FAIL_FLOCK_PATH");
  if (wanted == nullptr) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  return std::strstr(path, wanted) != nullptr;
}

bool is_folder(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const int error = injected("TALVENOR_FAIL_RENAME");
  if (error == 0 || !(path_matches(from) || path_matches(to))) {
    return real<int (*)(const char*, const char*)>("rename")(from, to);
  }
  return refuse("rename", error);
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  static const int error = injected("TALVENOR_FAIL_RENAME");
  if (error == 0 || !(path_matches(from) || path_matches(to))) {
    return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_folder, from, to_folder,
                                                                                        to, flags);
  }
  return refuse("renameat2", error);
}

extern "C" int fsync(int fd) {
  static const int file_error = injected("TALVENOR_FAIL_FSYNC_FILE");
  static const int folder_error = injected("TALVENOR_FAIL_FSYNC_FOLDER");
  const int error = is_folder(fd) ? folder_error : file_error;
  if (error == 0 || !fd_matches(fd)) return real<int (*)(int)>("fsync")(fd);
  return refuse(error == folder_error && is_folder(fd) ? "fsync folder" : "fsync file", error);
}

extern "C" int syncfs(int fd) {
  static const int error = injected("TALVENOR_FAIL_SYNCFS");
  if (error == 0 || !fd_matches(fd)) return real<int (*)(int)>("syncfs")(fd);
  return refuse("syncfs", error);
}

// <fcntl.h> (for open's flags) also names a struct flock, which the function's name hides.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
extern "C" int flock(int fd, int operation) {
  static const int error = injected("TALVENOR_FAIL_FLOCK");
  if (error == 0 || !flock_path_matches(fd)) return real<int (*)(int, int)>("flock")(fd, operation);
  return refuse("flock", error);
}
#pragma GCC diagnostic pop

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  static const int error = injected("TALVENOR_FAIL_SYNC_FILE_RANGE");
  if (error == 0)
    return real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range")(fd, offset, count, flags);
  return refuse("sync_file_range", error);
}

namespace {

template <class Open>
int open_or_refuse(const char* name, const char* path, int flags, va_list arguments) {
  static const int error = injected("TALVENOR_FAIL_OPEN_CREATE");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(arguments, int));
  if (error == 0 || (flags & O_CREAT) == 0 || !path_matches(path)) return real<Open>(name)(path, flags, mode);
  return refuse("open", error);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_or_refuse<int (*)(const char*, int, ...)>("open", path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_or_refuse<int (*)(const char*, int, ...)>("open64", path, flags, arguments);
  va_end(arguments);
  return fd;
}

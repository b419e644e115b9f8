// Preloaded into launcher-ipc by the suites that need the file system to refuse something that
// a real disk refuses only rarely. TALVENOR_FAIL_FLOCK=<errno> makes every flock() fail with
// that error (a home on NFS without its lock service answers EBADF or ENOLCK, some FUSE file
// systems EOPNOTSUPP); TALVENOR_FAIL_SYNC_FILE_RANGE=<errno> every sync_file_range() (a disk
// that reports a write-back error, EIO, while a download is written). For the steps of a
// durable save: TALVENOR_FAIL_RENAME=<errno> every rename(), TALVENOR_FAIL_FSYNC_FILE=<errno>
// every fsync() of a file, TALVENOR_FAIL_FSYNC_FOLDER=<errno> every fsync() of a folder,
// TALVENOR_FAIL_SYNCFS=<errno> every syncfs(); with TALVENOR_FAIL_PATH=<text> only those whose
// path (either path of a rename) holds that text. A call whose variable is not set, or whose
// path does not match, goes through to the system. Each refused call appends its name and a line break
// to the file that TALVENOR_FAILED_CALLS_LOG names, if any.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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

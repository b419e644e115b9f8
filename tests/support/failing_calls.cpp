// Preloaded into launcher-ipc by the suites that need the file system to refuse something that
// a real disk refuses only rarely. TALVENOR_FAIL_FLOCK=<errno> makes every flock() fail with
// that error (a home on NFS without its lock service answers EBADF or ENOLCK, some FUSE file
// systems EOPNOTSUPP); TALVENOR_FAIL_SYNC_FILE_RANGE=<errno> every sync_file_range() (a disk
// that reports a write-back error, EIO, while a download is written). For the steps of a
// durable save: TALVENOR_FAIL_RENAME=<errno> every rename(), TALVENOR_FAIL_FSYNC_FILE=<errno>
// every fsync() of a file, TALVENOR_FAIL_FSYNC_FOLDER=<errno> every fsync() of a folder,
// TALVENOR_FAIL_SYNCFS=<errno> every syncfs(); TALVENOR_FAIL_OPEN=<errno> every open();
// TALVENOR_FAIL_OPEN_CREATE=<errno> every open() that may create its file (O_CREAT), as on a
// read-only folder; with TALVENOR_FAIL_PATH=<text> only those whose path (either path of a
// rename) holds that text. TALVENOR_FAIL_TIMES=<n> refuses only the first n open() and the first
// n flock() calls that would be refused, as a shortage of the moment (ENOMEM, EMFILE) or a signal
// (EINTR) does. TALVENOR_FAIL_RENAME covers renameat2() too (a
// rename that refuses to replace). TALVENOR_FAIL_FLOCK_PATH=<text> limits TALVENOR_FAIL_FLOCK to the
// files whose path holds that text (EWOULDBLOCK there: another process holds that lock). A call whose variable is not
// set, or whose path does not match, goes through to the system. Each refused call appends its name and a line break to
// the file that TALVENOR_FAILED_CALLS_LOG names, if any.
//
// To make two processes meet at a chosen moment, TALVENOR_HOLD_CALL=<name> (open, openat,
// flock, link, linkat, rename, renameat or renameat2; open64 and openat64 count as open and
// openat) holds the process right after the n-th call of that name whose path holds
// TALVENOR_HOLD_PATH=<text> (either path of a rename or link, the folder's path joined with the
// name for the *at calls, the descriptor's path for flock; every call when unset) has returned,
// its effect done: it makes the file that TALVENOR_HOLD_REACHED names, waits until the file that
// TALVENOR_HOLD_UNTIL names exists, then returns the call's result and errno. The n is
// TALVENOR_HOLD_NTH=<n>, 1 when unset; only that one call is held.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

// The path a descriptor stands for, or "" where it has none.
std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return {};
  return {path, static_cast<std::size_t>(length)};
}

bool fd_matches(int fd) {
  const std::string path = fd_path(fd);
  return path_matches(path.empty() ? nullptr : path.c_str());
}

bool flock_path_matches(int fd) {
  const char* wanted = std::getenv("TALVENOR_FAIL_FLOCK_PATH");
  return wanted == nullptr || fd_path(fd).find(wanted) != std::string::npos;
}

// The path an *at call names: its own where absolute or relative to the working folder, else
// joined to its folder's.
std::string at_path(int folder, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/' || folder == AT_FDCWD) return path;
  return fd_path(folder) + "/" + path;
}

std::string text(const char* path) { return path == nullptr ? std::string() : std::string(path); }

bool hold_text_matches(const std::string& path) {
  const char* wanted = std::getenv("TALVENOR_HOLD_PATH");
  return wanted == nullptr || path.find(wanted) != std::string::npos;
}

// Counts the calls named `call` whose paths match and, at the chosen one, waits as the head
// comment says. Called after the real call with its result; keeps errno as the call left it.
void hold_after(const char* call, const std::string& path, const std::string& other_path = {}) {
  static const char* const held = std::getenv("TALVENOR_HOLD_CALL");
  if (held == nullptr || std::strcmp(held, call) != 0) return;
  if (!hold_text_matches(path) && (other_path.empty() || !hold_text_matches(other_path))) return;
  static std::atomic<long> seen{0};
  const char* nth_text = std::getenv("TALVENOR_HOLD_NTH");
  const long nth = nth_text == nullptr ? 1 : std::atol(nth_text);
  if (seen.fetch_add(1) + 1 != nth) return;
  const int saved = errno;
  if (const char* reached = std::getenv("TALVENOR_HOLD_REACHED")) {
    const int fd = real<int (*)(const char*, int, ...)>("open")(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  if (const char* until = std::getenv("TALVENOR_HOLD_UNTIL")) {
    const timespec pause{0, 5'000'000};
    while (::access(until, F_OK) != 0) ::nanosleep(&pause, nullptr);
  }
  errno = saved;
}

// Whether a call that would be refused still is: TALVENOR_FAIL_TIMES=<n> lets only the first n
// of its kind be, counted in `refused`.
bool within_times(std::atomic<int>& refused) {
  static const int times = injected("TALVENOR_FAIL_TIMES");
  return times == 0 || refused.fetch_add(1) < times;
}

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

bool is_folder(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const int error = injected("TALVENOR_FAIL_RENAME");
  if (error == 0 || !(path_matches(from) || path_matches(to))) {
    const int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    hold_after("rename", text(from), text(to));
    return result;
  }
  return refuse("rename", error);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  const int result = real<int (*)(int, const char*, int, const char*)>("renameat")(from_folder, from, to_folder, to);
  hold_after("renameat", at_path(from_folder, from), at_path(to_folder, to));
  return result;
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  static const int error = injected("TALVENOR_FAIL_RENAME");
  if (error != 0 && (path_matches(from) || path_matches(to))) return refuse("renameat2", error);
  const int result = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_folder, from,
                                                                                                  to_folder, to, flags);
  hold_after("renameat2", at_path(from_folder, from), at_path(to_folder, to));
  return result;
}

extern "C" int link(const char* from, const char* to) {
  const int result = real<int (*)(const char*, const char*)>("link")(from, to);
  hold_after("link", text(from), text(to));
  return result;
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  const int result =
      real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_folder, from, to_folder, to, flags);
  hold_after("linkat", at_path(from_folder, from), at_path(to_folder, to));
  return result;
}

namespace {

int open_as(const char* real_name, const char* call, const char* path, int flags, mode_t mode) {
  static const int error = injected("TALVENOR_FAIL_OPEN");
  static std::atomic<int> refused{0};
  if (error != 0 && path_matches(path) && within_times(refused)) return refuse("open", error);
  static const int create_error = injected("TALVENOR_FAIL_OPEN_CREATE");
  if (create_error != 0 && (flags & O_CREAT) != 0 && path_matches(path)) return refuse("open", create_error);
  const int result = real<int (*)(const char*, int, ...)>(real_name)(path, flags, mode);
  hold_after(call, text(path));
  return result;
}

int openat_as(const char* real_name, int folder, const char* path, int flags, mode_t mode) {
  const int result = real<int (*)(int, const char*, int, ...)>(real_name)(folder, path, flags, mode);
  hold_after("openat", at_path(folder, path));
  return result;
}

}  // namespace

// The mode is read only where the flags say one was passed, as the system does.
#define READ_MODE(mode, flags)     \
  if (takes_mode(flags)) {         \
    va_list rest;                  \
    va_start(rest, flags);         \
    (mode) = va_arg(rest, mode_t); \
    va_end(rest);                  \
  }

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  READ_MODE(mode, flags)
  return open_as("open", "open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  READ_MODE(mode, flags)
  return open_as("open64", "open", path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  READ_MODE(mode, flags)
  return openat_as("openat", folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  READ_MODE(mode, flags)
  return openat_as("openat64", folder, path, flags, mode);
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

// fcntl.h's struct flock shares the name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
extern "C" int flock(int fd, int operation) {
  static const int error = injected("TALVENOR_FAIL_FLOCK");
  static std::atomic<int> refused{0};
  if (error != 0 && flock_path_matches(fd) && within_times(refused)) return refuse("flock", error);
  const int result = real<int (*)(int, int)>("flock")(fd, operation);
  if (std::getenv("TALVENOR_HOLD_CALL") != nullptr) hold_after("flock", fd_path(fd));
  return result;
}
#pragma GCC diagnostic pop

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  static const int error = injected("TALVENOR_FAIL_SYNC_FILE_RANGE");
  if (error == 0)
    return real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range")(fd, offset, count, flags);
  return refuse("sync_file_range", error);
}

// Preloaded into launcher-ipc by the kill-injection test: every rename the process makes is
// written to the file that TALVENOR_RENAME_LOG names, and the one that TALVENOR_KILL_AT_RENAME
// names ("<n>:before" or "<n>:after", counting from 1) ends the process with SIGKILL just
// before or just after it happens. Only what the rename has done by then is on disk, which is
// exactly the crash the test wants.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using RenameFunction = int (*)(const char*, const char*);

std::atomic<long> renames{0};

struct KillPoint {
  long number = 0;  // 0: none
  bool after = false;
};

KillPoint kill_point() {
  static const KillPoint point = [] {
    KillPoint parsed;
    const char* text = std::getenv("TALVENOR_KILL_AT_RENAME");
    if (text == nullptr) return parsed;
    char* end = nullptr;
    parsed.number = std::strtol(text, &end, 10);
    parsed.after = end != nullptr && std::strcmp(end, ":after") == 0;
    return parsed;
  }();
  return point;
}

void log_rename(long number, const char* from, const char* to) {
  const char* log = std::getenv("TALVENOR_RENAME_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::to_string(number) + "\t" + from + "\t" + to + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
  const long number = ++renames;
  log_rename(number, from, to);
  const KillPoint point = kill_point();
  if (point.number == number && !point.after) ::kill(::getpid(), SIGKILL);
  const int result = real(from, to);
  if (point.number == number && point.after) ::kill(::getpid(), SIGKILL);
  return result;
}

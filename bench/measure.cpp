// Runs a command as a whole process and prints what it cost: wall time, CPU time (user and
// system, its children included) and peak memory, for the benchmark scripts.
//
//   talvenor-measure REPORT COMMAND [ARG...]
//
// Writes one line, "<wall s> <cpu s> <peak KiB>", to the file REPORT; the command's own output
// goes where it would. Exits with the command's exit code (1 when it was killed).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: talvenor-measure REPORT COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 2;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  char line[128];
  std::snprintf(line, sizeof line, "%.4f %.4f %ld\n", wall.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime),
                usage.ru_maxrss);
  std::ofstream(argv[1]) << line;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

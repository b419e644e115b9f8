#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace talvenor::platform {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    // Whatever this process ignores or blocks (SIGPIPE for its network code, say) is no
    // business of the child.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Nothing the child reads may come from the launcher's own input (for the test driver,
    // the protocol's pipe).
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Only the output streams pass: a descriptor that some library opened without
    // close-on-exec (a socket, a pipe) must not outlive the launcher in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int change_folder(const std::filesystem::path& folder) {
    return posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
  }

  Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string argv0 = program.native();
    argv.push_back(argv0.data());
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
    if (error != 0) return fail(os_error_text(error));
    return pid;
  }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
};

Result<int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

Result<std::int32_t> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  auto pid = setup.spawn(program, args);
  if (!pid) return fail(pid.error());
  return wait_for(*pid);
}

Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::filesystem::path& working_folder) {
  SpawnSetup setup;
  if (const int error = setup.change_folder(working_folder); error != 0) return fail(os_error_text(error));
  auto pid = setup.spawn(program, args);
  if (!pid) return fail(pid.error());
  try {
    std::thread([child = *pid] { (void)wait_for(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the process still runs and is reaped when the launcher exits.
  }
  return {};
}

}  // namespace talvenor::platform

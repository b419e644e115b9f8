#include "shell/updater/installer_start.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>

#include "platform/os_error.hpp"

extern char** environ;

namespace talvenor::shell::updater {
namespace {

std::string start_failed(int code) {
  return fmt::format(fmt::runtime(installer_start_text), platform::os_error_text(code));
}

// Owns the spawn attributes and file actions for the one call.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::vector<std::string> installer_arguments() { return {"/P", "/R"}; }

Result<void> start_installer(VerifiedInstaller& installer, const std::function<void()>& end_process) {
  const auto& file = installer.file();
  if (::chmod(file.c_str(), 0700) != 0) return fail(start_failed(errno));

  SpawnSetup setup;
  // Its own session, so it outlives the launcher; nothing of the launcher's open files or
  // pipes, so whoever waits on the launcher's output sees it end with the launcher.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  std::vector<std::string> arguments{file.string()};
  for (auto& argument : installer_arguments()) arguments.push_back(std::move(argument));
  std::vector<char*> argv;
  argv.reserve(arguments.size());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  if (const int error = ::posix_spawn(&child, file.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
      error != 0) {
    return fail(start_failed(error));
  }
  installer.keep();
  end_process();
  return {};
}

}  // namespace talvenor::shell::updater

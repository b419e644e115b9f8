/*
 * Resolves the user's application-data folders: an absolute XDG variable wins, else a fixed folder
 * below home, where home is an absolute $HOME or else the password database's entry for this user;
 * with neither, it fails with unknown_path_text.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace talvenor::platform {
namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty or relative value counts as unset; the empty path returned is the "not found" signal
  // callers test.
  if (value == nullptr || *value == '\0' || value[0] != '/') return {};
  return value;
}

std::filesystem::path home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty()) return home;
  // Only an absolute home directory is accepted here too.
  if (const passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  return {};
}

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_below_home) {
  if (auto dir = absolute_env(variable); !dir.empty()) return dir;
  auto home = home_dir();
  if (home.empty()) return fail(unknown_path_text);
  return home / fallback_below_home;
}

}  // namespace

Result<std::filesystem::path> roaming_app_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> local_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace talvenor::platform

#include "install/install_folder_lock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "install/install_activity_guard.hpp"
#include "platform/os_error.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

bool InstallFolderLock::holds(const fs::path& folder) const {
  const fs::path file = folder / install_lock_file_name;
  return std::ranges::any_of(locks_, [&](const platform::FileLock& lock) { return lock.holds(file); });
}

Result<void> InstallFolderLock::cover(const fs::path& folder) {
  if (holds(folder)) return {};
  platform::FileLock lock = platform::FileLock::try_lock(folder / install_lock_file_name);
  if (lock.state() == platform::FileLock::State::held_other) return fail(std::string(install_busy_text));
  if (lock.held()) locks_.push_back(std::move(lock));
  return {};
}

Result<void> InstallFolderLock::require(const fs::path& folder) {
  if (holds(folder)) return {};
  platform::FileLock lock = platform::FileLock::try_lock(folder / install_lock_file_name);
  if (lock.state() == platform::FileLock::State::held_other) return fail(std::string(install_busy_text));
  if (!lock.held()) {
    return fail(fmt::format(fmt::runtime(install_lock_unavailable_text), platform::os_error_text(lock.error())));
  }
  locks_.push_back(std::move(lock));
  return {};
}

Result<InstallFolderLock> lock_install_folder(const fs::path& folder) {
  InstallFolderLock lock;
  if (auto covered = lock.cover(folder); !covered) return fail(covered.error());
  return lock;
}

}  // namespace talvenor::install

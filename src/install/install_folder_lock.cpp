/*
 * Locks install folders against other launcher processes and keeps every lock it gets in one
 * InstallFolderLock. take tries the lock file first. When the file system refuses those locks it
 * falls back to the owner file, and when another process holds either one it reports busy. cover
 * lets a folder that cannot be locked pass without a lock, while require fails for it.
 */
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
  const fs::path owner_file = folder / install_owner_file_name;
  return std::ranges::any_of(locks_, [&](const platform::FileLock& lock) { return lock.holds(file); }) ||
         std::ranges::any_of(owner_locks_, [&](const platform::OwnerFileLock& lock) { return lock.holds(owner_file); });
}

Result<void> InstallFolderLock::take(const fs::path& folder, bool required) {
  // A folder already locked by this object succeeds at once, so a second take adds no second lock.
  if (holds(folder)) return {};
  platform::FileLock lock = platform::FileLock::try_lock(folder / install_lock_file_name);
  if (lock.state() == platform::FileLock::State::held_other) return fail(std::string(install_busy_text));
  if (lock.held()) {
    locks_.push_back(std::move(lock));
    return {};
  }
  if (!lock.locks_refused()) {
    // The lock file itself cannot be made (a read-only folder, say): no second launcher is
    // to blame, and the system says why.
    if (!required) return {};
    return fail(platform::os_error_text(lock.error()));
  }
  // Reached only when the file system refused the lock file's lock.
  platform::OwnerFileLock owner = platform::OwnerFileLock::try_lock(folder / install_owner_file_name);
  if (owner.state() == platform::OwnerFileLock::State::held_other) return fail(std::string(install_busy_text));
  if (owner.held()) {
    owner_locks_.push_back(std::move(owner));
    return {};
  }
  // cover accepts running without any lock here, as it did above when the lock file could not be
  // made.
  if (!required) return {};
  return fail(fmt::format(fmt::runtime(install_lock_unavailable_text), platform::os_error_text(owner.error())));
}

Result<void> InstallFolderLock::cover(const fs::path& folder) { return take(folder, false); }

Result<void> InstallFolderLock::require(const fs::path& folder) { return take(folder, true); }

Result<InstallFolderLock> lock_install_folder(const fs::path& folder) {
  InstallFolderLock lock;
  // Succeeds with an empty lock when the folder is missing or cannot be locked; fails only when it
  // is busy.
  if (auto covered = lock.cover(folder); !covered) return fail(covered.error());
  return lock;
}

}  // namespace talvenor::install

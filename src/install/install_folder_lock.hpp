#pragma once

// The lock of an install folder, which keeps a second launcher process out of a folder that
// one is installing into, starting from or repairing. The busy flag only keeps the commands of
// one process apart; this lock is the same between processes. It is a file in the folder,
// made by the first command that locks it and left there.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/file_lock.hpp"
#include "platform/owner_file_lock.hpp"

namespace talvenor::install {

inline constexpr std::string_view install_lock_file_name = ".talvenor-install.lock";
// Where the file system refuses flock: the lock that records its owner (platform/owner_file_lock.hpp).
inline constexpr std::string_view install_owner_file_name = ".talvenor-install.owner";
inline constexpr std::string_view install_lock_unavailable_text =
    "The install folder cannot be locked against another Talvenor Launcher, so nothing was changed: {}";

class InstallFolderLock {
 public:
  // Whether this process holds the lock of `folder`: no other launcher works in it.
  bool holds(const std::filesystem::path& folder) const;

  // Locks `folder` as well (once it exists, or when a run turns out to work in another one).
  // Fails with "An installation is already in progress. Please wait." when another process
  // holds its lock. A folder that does not exist, or where no lock at all can be had, is
  // passed without one: there the command runs as it would alone.
  Result<void> cover(const std::filesystem::path& folder);

  // Locks `folder`, which exists and which the command is about to replace or remove things
  // in. Without the lock a second launcher's install would share the fixed names of the swap
  // with this one and remove the trees it made, so where no lock can be had at all this fails
  // as well as with the busy text: with the system's error text alone where the lock file
  // cannot be made, with install_lock_unavailable_text where the file system refuses locks
  // and the lock that records its owner cannot be had either.
  //
  // Where the file system refuses flock, the lock is one that records its owner (a file made
  // by an exclusive create), which every launcher on such a file system takes the same way.
  Result<void> require(const std::filesystem::path& folder);

 private:
  Result<void> take(const std::filesystem::path& folder, bool required);

  std::vector<platform::FileLock> locks_;
  std::vector<platform::OwnerFileLock> owner_locks_;
};

// An InstallFolderLock that covers `folder`, or the busy text.
Result<InstallFolderLock> lock_install_folder(const std::filesystem::path& folder);

}  // namespace talvenor::install

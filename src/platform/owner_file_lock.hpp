#pragma once

// An exclusive lock for a file system that refuses flock (a network home without its lock
// service): a file that only one process can make, holding who made it (its process id and
// start time, the boot and the host). It is tried once and never waited for. Its holder
// removes it again; a process that ended without doing so is seen to be gone, and only then
// is its file taken over. An owner on another host is never taken to be gone: there is no way
// to tell from here.

#include <filesystem>

namespace talvenor::platform {

class OwnerFileLock {
 public:
  enum class State {
    held,        // this object holds the lock
    held_other,  // a live owner holds it, or one that cannot be told gone
    unavailable  // the file cannot be made or read: error() says why
  };

  // The file is made complete under another name and then linked to `path`, so nobody ever
  // reads half a record; nothing is ever written through what has the name already.
  static OwnerFileLock try_lock(const std::filesystem::path& path);

  OwnerFileLock(OwnerFileLock&& other) noexcept;
  OwnerFileLock& operator=(OwnerFileLock&& other) noexcept;
  OwnerFileLock(const OwnerFileLock&) = delete;
  OwnerFileLock& operator=(const OwnerFileLock&) = delete;
  ~OwnerFileLock();  // removes the file while it is still this object's

  State state() const { return state_; }
  bool held() const { return state_ == State::held; }
  // The system's error code when unavailable; 0 otherwise.
  int error() const { return state_ == State::unavailable ? error_ : 0; }
  // Whether this object holds the lock and `path` names its file.
  bool holds(const std::filesystem::path& path) const;

 private:
  OwnerFileLock(State state, int error) : state_(state), error_(error) {}
  void release();
  int fd_ = -1;
  std::filesystem::path path_;
  State state_;
  int error_;
};

}  // namespace talvenor::platform

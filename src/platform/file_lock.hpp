#pragma once

// An exclusive lock on a regular file that every process taking it the same way respects,
// tried once and never waited for. It goes with the descriptor, so a process that ends, how
// ever it ends, never leaves it held.

#include <filesystem>

namespace talvenor::platform {

class FileLock {
 public:
  enum class State {
    held,        // this object holds the lock
    held_other,  // someone else holds it (another process, or another FileLock of this one), or the
                 // system could not tell for a moment (a signal, short of memory or descriptors)
    unavailable  // no lock can be had here: the file cannot be opened, or the file system refuses locks
  };

  // Opens `path` read-write (what a lock on NFS needs), creating it when missing but never
  // through a symbolic link, and tries the lock once. Whatever else has the name (a folder, a
  // link, a FIFO, a socket) would keep every process from locking there: it is renamed to
  // <name>.set-aside-<unix seconds> and a lock file made in its place.
  static FileLock try_lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  State state() const { return state_; }
  // Why the lock is unavailable: the system's error code; 0 otherwise.
  int error() const { return state_ == State::unavailable ? error_ : 0; }
  // Whether it is unavailable because the file system refused the lock itself (the lock file
  // was there to lock), rather than because the lock file could not be had.
  bool locks_refused() const { return state_ == State::unavailable && locks_refused_; }
  bool held() const { return state_ == State::held; }
  // Whether this object holds the lock and `path` names its file, by whatever way of writing.
  bool holds(const std::filesystem::path& path) const;

 private:
  FileLock(int fd, State state, int error) : fd_(fd), state_(state), error_(error) {}
  static FileLock set_aside_and_lock(const std::filesystem::path& path);
  // What a refused flock (`error`, its errno) makes of the lock.
  static FileLock not_locked(int error);
  int fd_;
  State state_;
  int error_;
  bool locks_refused_ = false;
};

}  // namespace talvenor::platform

#include "platform/write_behind.hpp"

#include <fcntl.h>

#include <cerrno>

namespace talvenor::platform {
namespace {

// Write-out starts a window at a time; the window this many windows back is waited for, which
// bounds the file's unwritten bytes in memory to about 32 MiB. Measured on a 1 GiB download
// over loopback: larger windows leave more to the final flush, smaller ones cost more calls.
constexpr std::uint64_t window_bytes = 4u << 20;
constexpr std::uint64_t windows_in_flight = 8;

}  // namespace

WriteBehind::WriteBehind(int fd) : fd_(fd), thread_([this] { run(); }) {}

WriteBehind::~WriteBehind() { stop(); }

void WriteBehind::written(std::uint64_t bytes) {
  // Woken once a window, not on every piece.
  if (bytes < announced_ + window_bytes) return;
  {
    std::lock_guard lock(mutex_);
    announced_ = bytes;
  }
  changed_.notify_one();
}

void WriteBehind::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::optional<int> WriteBehind::error() {
  const int code = error_.load();
  if (code == 0) return std::nullopt;
  return code;
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return announced_ >= started_ + window_bytes || stopping_; });
    if (stopping_) return;
    const std::uint64_t whole_windows = announced_ - (announced_ - started_) % window_bytes;
    lock.unlock();
    int failed = 0;
    for (; started_ < whole_windows && failed == 0; started_ += window_bytes) {
      const bool written =
          ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(window_bytes),
                            SYNC_FILE_RANGE_WRITE) == 0 &&
          (started_ < windows_in_flight * window_bytes ||
           ::sync_file_range(fd_, static_cast<off_t>(started_ - windows_in_flight * window_bytes),
                             static_cast<off_t>(window_bytes),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0);
      if (!written) failed = errno;
    }
    if (failed != 0) {
      error_.store(failed);
      return;
    }
    lock.lock();
  }
}

}  // namespace talvenor::platform

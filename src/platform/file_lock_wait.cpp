/*
 * Polls FileLock::try_lock, sleeping between tries, until it returns anything but held_other or
 * the deadline passes.
 */
#include "platform/file_lock_wait.hpp"

#include <algorithm>
#include <thread>

namespace talvenor::platform {

std::optional<FileLock> lock_until(const std::filesystem::path& path, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    FileLock lock = FileLock::try_lock(path);
    if (lock.state() != FileLock::State::held_other) return lock;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // Pauses run 1, 2, 4, 8, 16, 32 ms, then 50 ms each, the last cut to the deadline.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace talvenor::platform

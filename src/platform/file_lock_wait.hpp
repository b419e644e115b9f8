#pragma once

// A FileLock waited for: tried again and again, without blocking, until a deadline, so that a
// holder that stopped (or hangs on a network) costs a waiter only that long.

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/file_lock.hpp"

namespace talvenor::platform {

// The lock once had, or unavailable where none can be had at all (the caller decides whether to
// go on without one); none when someone else still holds it at `deadline`.
std::optional<FileLock> lock_until(const std::filesystem::path& path, std::chrono::steady_clock::time_point deadline);

}  // namespace talvenor::platform

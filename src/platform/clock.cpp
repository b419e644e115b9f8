#include "platform/clock.hpp"

#include <chrono>

namespace talvenor::platform {

std::uint64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 counts as the epoch itself rather than wrapping around.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace talvenor::platform

#pragma once

#include <cstdint>

namespace talvenor::platform {

// Whole seconds since the Unix epoch, from the system clock.
std::uint64_t unix_now();

}  // namespace talvenor::platform

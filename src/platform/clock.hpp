#pragma once

#include <cstdint>

namespace talvenor::platform {

// Whole seconds since the Unix epoch, from the system clock; 0 when the clock is before 1970.
std::uint64_t unix_now();

}  // namespace talvenor::platform

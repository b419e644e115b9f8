#pragma once

#include <cstdint>

#include "base/result.hpp"

namespace talvenor::platform {

// Whole seconds since the Unix epoch, from the system clock; 0 when the clock is before 1970.
std::uint64_t unix_now();

inline constexpr const char* clock_before_epoch_text = "second time provided was later than self";

// The system clock's precise time as whole nanoseconds since the Unix epoch. A clock set
// before the epoch fails with "second time provided was later than self".
Result<std::uint64_t> unix_now_nanos();

}  // namespace talvenor::platform

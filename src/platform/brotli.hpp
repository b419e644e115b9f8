#pragma once

// Decoding of raw Brotli streams (RFC 7932), as the embedded page assets are stored.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace talvenor::platform {

// The whole decoded content of one stream; an error for a stream that is damaged or cut short.
Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace talvenor::platform

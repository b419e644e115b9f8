#pragma once

#include <cstddef>
#include <string>

namespace talvenor::testing {

// Bytes that differ from position to position (so that a block out of order shows) and do not
// compress (so that a package of them has a size whose transfer can be watched).
std::string varied_bytes(std::size_t size);

}  // namespace talvenor::testing

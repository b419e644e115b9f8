/*
 * The bytes come from a fixed-seed xorshift32, so calls repeat exactly and a shorter result is a
 * prefix of a longer one.
 */
#include "support/varied_bytes.hpp"

#include <cstdint>

namespace talvenor::testing {

std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242U;  // xorshift32
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFFU);
  }
  return bytes;
}

}  // namespace talvenor::testing

#pragma once

// The hash behind the asset table's perfect-hash map, shared by the build-time generator and
// the run-time lookup so that both place every path alike.

#include <cstdint>
#include <string_view>

namespace talvenor::app {

struct AssetHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

namespace detail {
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}
}  // namespace detail

// FNV-1a over the bytes, seeded with the table's key, then two finalising mixes: 96 bits of
// well-spread output for the bucket (g) and the two displacement factors (f1, f2).
constexpr AssetHashes asset_hash(std::uint64_t key, std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = detail::mix64(h ^ key);
  const std::uint64_t b = detail::mix64(a + 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

// Where the displacement pair (d1, d2) puts a path in a table of `size` entries.
constexpr std::uint32_t asset_slot(const AssetHashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t size) {
  return (d2 + h.f1 * d1 + h.f2) % size;
}

}  // namespace talvenor::app

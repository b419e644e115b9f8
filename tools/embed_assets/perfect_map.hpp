#pragma once

// The perfect-hash map of the asset table, built at build time over the paths (hash and
// displace): buckets of about five paths each, largest first, each bucket given the first
// displacement pair that places all its paths in free slots. A key that leaves some bucket
// without a pair is replaced by the next one.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/context/asset_hash.hpp"

namespace talvenor::tools {

struct PerfectMap {
  std::uint64_t key;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> order;  // slot -> index into the input
};

inline std::optional<PerfectMap> try_key(std::uint64_t key, const std::vector<std::string>& paths) {
  const auto n = static_cast<std::uint32_t>(paths.size());
  const std::uint32_t bucket_count = (n + 4) / 5;
  std::vector<app::AssetHashes> hashes;
  hashes.reserve(paths.size());
  for (const auto& path : paths) hashes.push_back(app::asset_hash(key, path));
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < paths.size(); ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::uint32_t> by_size(bucket_count);
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectMap map{key, std::vector<std::pair<std::uint32_t, std::uint32_t>>(bucket_count), {}};
  std::vector<std::optional<std::size_t>> slots(n);
  for (const std::uint32_t bucket : by_size) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::uint32_t> taken;
        bool fits = true;
        for (const std::size_t i : buckets[bucket]) {
          const std::uint32_t slot = app::asset_slot(hashes[i], d1, d2, n);
          if (slots[slot] || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            fits = false;
            break;
          }
          taken.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) slots[taken[k]] = buckets[bucket][k];
        map.displacements[bucket] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  for (const auto& slot : slots) map.order.push_back(*slot);
  return map;
}

inline PerfectMap perfect_map(const std::vector<std::string>& paths) {
  if (paths.empty()) return {0, {}, {}};
  for (std::uint64_t key = 0x74616c76656e6f72ULL;; ++key) {
    if (auto map = try_key(key, paths)) return *map;
  }
}

}  // namespace talvenor::tools

#pragma once

// The page build's files, embedded at build time: each a path with its bytes as one raw Brotli
// stream, found through a perfect-hash map by exact path and decoded on every request. Pure
// read-only data: making the record allocates nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvenor::app {

struct AssetEntry {
  std::string_view path;  // "/" in front and between folders; compared byte for byte
  std::span<const std::uint8_t> data;
};

// A perfect-hash map from a path to a value.
template <class Value>
struct AssetMap {
  std::uint64_t key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const Value> entries;
};

struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  AssetMap<AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // "'sha256-{Base64}'" per script file
  AssetMap<PageScriptHashes> page_script_hashes;    // inline scripts per HTML page
};

// The table of the page built into this program.
AssetTable embedded_asset_table();

// The entry with exactly this path, or none. One hash and one comparison, no allocation.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// The decoded bytes of the entry with exactly this path, in a new buffer; none when no entry
// has it or its stream does not decode.
std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view path);

// The script hash list together with the inline-script hashes of the page at `path`.
std::vector<std::string> script_hashes_of(const AssetTable& table, std::string_view path);

// The content type for a path by its extension; a plain binary type for any other.
std::string_view asset_content_type(std::string_view path);

}  // namespace talvenor::app

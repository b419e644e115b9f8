/*
 * Finds embedded page files through the perfect-hash maps and Brotli-decodes them on each request.
 * Also merges script hashes and picks a content type from a path's extension.
 */
#include "app/context/asset_table.hpp"

#include "app/context/asset_hash.hpp"
#include "platform/brotli.hpp"

namespace talvenor::app {
namespace {

template <class Value>
const Value* lookup(const AssetMap<Value>& map, std::string_view path) {
  // An empty map returns nothing at once, which also keeps the modulo operations below from
  // dividing by zero.
  if (map.displacements.empty() || map.entries.empty()) return nullptr;
  const AssetHashes h = asset_hash(map.key, path);
  const auto& [d1, d2] = map.displacements[h.g % map.displacements.size()];
  // The perfect hash names exactly one slot. A path that is not in the table still lands on some
  // entry, so the byte comparison is what rejects it.
  const Value& candidate = map.entries[asset_slot(h, d1, d2, static_cast<std::uint32_t>(map.entries.size()))];
  return candidate.path == path ? &candidate : nullptr;
}

}  // namespace

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) { return lookup(table.entries, path); }

std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* entry = find_asset(table, path);
  if (entry == nullptr) return std::nullopt;
  auto decoded = platform::brotli_decode(entry->data);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::vector<std::string> script_hashes_of(const AssetTable& table, std::string_view path) {
  // The global script hashes come first, followed by the page's inline-script hashes when the page
  // has any.
  std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  if (const PageScriptHashes* page = lookup(table.page_script_hashes, path)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

std::string_view asset_content_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& [extension, type] : types) {
    // The first matching suffix wins, and matching is case-sensitive: "logo.PNG" gets the binary
    // type.
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace talvenor::app

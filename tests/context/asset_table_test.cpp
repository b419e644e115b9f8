/*
 * Checks the embedded asset table against the page build on disk. Every built file must be present
 * and decode to its exact bytes, and lookups must match only exact rooted paths. Script hashes
 * must equal SHA-256 digests of the decoded scripts, content types must follow the extension, and
 * the perfect-hash layout behind lookup must give each path its own slot. Damaged Brotli streams
 * must fail to decode.
 */
#include "app/context/asset_table.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "perfect_map.hpp"
#include "platform/brotli.hpp"

namespace talvenor::app {
namespace {

namespace fs = std::filesystem;

// The page build that the launcher embedded, as the build left it on disk.
const fs::path page_dist = TALVENOR_PAGE_DIST;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 32-byte digest encodes to 44 Base64 characters, and EVP_EncodeBlock writes a terminating NUL
// after them, which the char* conversion on return relies on.
std::string base64_sha256(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  unsigned char text[64];
  EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<char*>(text);
}

// Gives each file as a rooted path with forward slashes, the form the table's keys use.
std::vector<std::string> dist_paths() {
  std::vector<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(page_dist)) {
    if (item.is_regular_file()) paths.push_back("/" + fs::relative(item.path(), page_dist).generic_string());
  }
  return paths;
}

TEST(AssetTable, EveryFileOfThePageBuildDecodesToItsBytes) {
  const AssetTable table = embedded_asset_table();
  const auto paths = dist_paths();
  ASSERT_FALSE(paths.empty());
  // With equal counts and every path found, the table can hold no entry beyond the build's files.
  EXPECT_EQ(table.entries.entries.size(), paths.size());
  for (const auto& path : paths) {
    const auto decoded = get_asset(table, path);
    ASSERT_TRUE(decoded) << path;
    // substr(1) drops the leading slash, because joining an absolute path would replace page_dist
    // rather than extend it.
    EXPECT_EQ(*decoded, read_bytes(page_dist / path.substr(1))) << path;
    // Every stream is raw Brotli with a 22-bit window (the stream header's WBITS field).
    const AssetEntry* entry = find_asset(table, path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data[0] & 0x0f, 0x0b) << path;
  }
}

TEST(AssetTable, TheEntryDocument) {
  const AssetTable table = embedded_asset_table();
  const auto index = get_asset(table, "/index.html");
  ASSERT_TRUE(index);
  const std::string text(index->begin(), index->end());
  EXPECT_TRUE(text.starts_with("<!doctype html>")) << text;
  EXPECT_NE(text.find("<title>LarkSpire Launcher</title>"), std::string::npos);
  EXPECT_NE(text.find(R"(<div id="root"></div>)"), std::string::npos);
}

TEST(AssetTable, FindsExactPathsOnly) {
  const AssetTable table = embedded_asset_table();
  // A missing slash, different letter case, a trailing slash or space, a doubled slash, a
  // directory and the root are all misses.
  for (const char* path : {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "//index.html", "/index.htm",
                           "/index.html ", "/", "", "/assets", "/assets/"}) {
    EXPECT_EQ(find_asset(table, path), nullptr) << path;
    EXPECT_FALSE(get_asset(table, path)) << path;
  }
  EXPECT_NE(find_asset(table, "/favicon.svg"), nullptr);
}

TEST(AssetTable, ScriptHashesAreTheDigestsOfTheDecodedScripts) {
  const AssetTable table = embedded_asset_table();
  std::set<std::string> expected;
  for (const auto& path : dist_paths()) {
    if (!path.ends_with(".js")) continue;
    const auto decoded = get_asset(table, path);
    ASSERT_TRUE(decoded);
    expected.insert("'sha256-" + base64_sha256(*decoded) + "'");
  }
  // The build holds exactly one script, so exactly one hash is expected.
  ASSERT_EQ(expected.size(), 1u);
  const std::set<std::string> listed(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(listed, expected);
  // "'sha256-" is 8 characters, the digest 44 and the closing quote 1, which makes 53.
  for (const auto& hash : listed) EXPECT_EQ(hash.size(), 53u) << hash;

  // The page has no inline scripts of its own.
  const auto of_index = script_hashes_of(table, "/index.html");
  EXPECT_EQ(std::set<std::string>(of_index.begin(), of_index.end()), expected);
  EXPECT_EQ(of_index.size(), 1u);
}

TEST(AssetTable, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},        {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"}, {"/favicon.svg", "image/svg+xml"},
      {"/assets/mark-x.png", "image/png"}, {"/notes.txt", "application/octet-stream"},
  };
  // An extension with no known type falls back to application/octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(asset_content_type(path), type) << path;
}

TEST(AssetTable, EmptyTableFindsNothing) {
  const AssetTable empty{};
  EXPECT_EQ(find_asset(empty, "/index.html"), nullptr);
  EXPECT_TRUE(script_hashes_of(empty, "/index.html").empty());
}

TEST(PerfectMap, PlacesEveryPathOfALargeSet) {
  std::vector<std::string> paths;
  paths.reserve(300);
  for (int i = 0; i < 300; ++i) paths.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  const auto map = tools::perfect_map(paths);
  ASSERT_EQ(map.order.size(), paths.size());
  // There is one displacement pair per group of five paths, so 300 paths give (300 + 4) / 5 = 60.
  ASSERT_EQ(map.displacements.size(), (paths.size() + 4) / 5);
  // A set as large as order shows order is a permutation, so no two paths share a slot.
  std::set<std::size_t> seen(map.order.begin(), map.order.end());
  EXPECT_EQ(seen.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const AssetHashes h = asset_hash(map.key, paths[i]);
    // The hash's g picks a displacement pair, asset_slot turns it into a slot, and order maps that
    // slot back to the path's index.
    const auto [d1, d2] = map.displacements[h.g % map.displacements.size()];
    const std::uint32_t slot = asset_slot(h, d1, d2, static_cast<std::uint32_t>(paths.size()));
    EXPECT_EQ(map.order[slot], i) << paths[i];
  }
}

TEST(Brotli, DamagedStreamsFail) {
  const AssetTable table = embedded_asset_table();
  const AssetEntry* entry = find_asset(table, "/index.html");
  ASSERT_NE(entry, nullptr);
  const std::vector<std::uint8_t> whole(entry->data.begin(), entry->data.end());
  // A stream cut in half and one with a byte appended must both fail, while the whole stream
  // decodes.
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  EXPECT_FALSE(platform::brotli_decode(cut));
  std::vector<std::uint8_t> trailing = whole;
  trailing.push_back(0);
  EXPECT_FALSE(platform::brotli_decode(trailing));
  EXPECT_TRUE(platform::brotli_decode(whole));
}

}  // namespace
}  // namespace talvenor::app

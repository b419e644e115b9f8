#include "platform/digest.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace talvenor::platform {
namespace {

constexpr const char* empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Digest, ChunkedFeedingGivesTheDigestOfTheWhole) {
  Sha256 digest;
  EXPECT_EQ(to_hex(digest.finish()), empty_sha256);
  digest.update(std::string_view("a"));
  digest.update(std::string_view(""));
  digest.update(std::string_view("bc"));
  EXPECT_EQ(to_hex(digest.finish()), abc_sha256);
  // It starts over after finishing.
  digest.update(std::string_view("abc"));
  EXPECT_EQ(to_hex(digest.finish()), abc_sha256);
}

TEST(Digest, WholeFile) {
  testing::TempHome home;
  testing::write_file(home.root() / "empty", "");
  testing::write_file(home.root() / "abc", "abc");
  EXPECT_EQ(sha256_file_hex(home.root() / "empty"), empty_sha256);
  EXPECT_EQ(sha256_file_hex(home.root() / "abc"), abc_sha256);
  EXPECT_EQ(sha256_file_hex(home.root() / "missing"), std::nullopt);
  EXPECT_EQ(sha256_file_hex(home.root()), std::nullopt);  // a folder cannot be read as a file
}

// Files larger than a few blocks are read on a second thread; the sizes sit on and beside the
// block boundaries, where a lost, repeated or reordered block would show.
TEST(Digest, WholeFileOfManyBlocks) {
  testing::TempHome home;
  constexpr std::size_t block = std::size_t{1} << 18;
  for (const std::size_t size : {4 * block, 4 * block + 1, 5 * block, 12 * block - 1, 12 * block + 7}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) >> 8);
    testing::write_file(home.root() / "large", content);
    Sha256 whole;
    whole.update(content);
    EXPECT_EQ(sha256_file_hex(home.root() / "large"), to_hex(whole.finish())) << size;
  }
}

}  // namespace
}  // namespace talvenor::platform

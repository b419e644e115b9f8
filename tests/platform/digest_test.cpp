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

}  // namespace
}  // namespace talvenor::platform

/*
 * Checks that HashingWriter, fed one long byte run in pieces of mixed sizes, leaves exactly those
 * bytes in the file and returns the same SHA-256 as hashing the run at once, and that a failed
 * open reports the system's text.
 */
#include "platform/hashing_writer.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace talvenor::platform {
namespace {

TEST(HashingWriter, PiecesOfAnySizeGiveTheFileAndItsDigest) {
  testing::TempHome home;
  std::string bytes(std::size_t{13'000'001}, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto path = home.root() / "out.part";
  // Were the writer to append rather than replace, the read-back comparison at the end would fail.
  testing::write_file(path, "stale content that must be truncated away");

  auto writer = HashingWriter::create(path);
  ASSERT_TRUE(writer) << writer.error();
  // Pieces that straddle the writer's blocks in every way: tiny, odd, larger than a block.
  const std::size_t sizes[] = {1, 7, 4'194'303, 2, 5'000'000, 65'536};
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < bytes.size(); ++i) {
    // Sizes repeat in turn; min clips the last piece to what remains, so exactly 13,000,001 bytes
    // are written.
    const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - offset);
    ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(bytes.data() + offset, n))));
    offset += n;
  }
  auto digest = (*writer)->finish();
  ASSERT_TRUE(digest) << digest.error();
  Sha256 whole;
  whole.update(bytes);
  EXPECT_EQ(to_hex(*digest), to_hex(whole.finish()));
  EXPECT_TRUE(testing::read_file(path) == bytes);
}

TEST(HashingWriter, OpenFailureGivesTheSystemsText) {
  testing::TempHome home;
  auto writer = HashingWriter::create(home.root() / "no-such-folder" / "out.part");
  ASSERT_FALSE(writer);
  // The missing parent gives ENOENT, errno 2, reported as its text followed by that number.
  EXPECT_EQ(writer.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvenor::platform

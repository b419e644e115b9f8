#include "platform/zip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

namespace talvenor::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::ZipBuilder;

class ZipExtract : public ::testing::Test {
 protected:
  // The archive sits beside the destination, which sits inside a folder of its own, so that
  // anything that escapes lands where the test can see it.
  Result<void> extract(const ZipBuilder& builder) {
    builder.write(archive_path());
    return extract_file(archive_path());
  }
  Result<void> extract_file(const fs::path& file) {
    fs::create_directories(dest());
    auto archive = ZipArchive::open(file);
    if (!archive) return fail(archive.error());
    return archive->extract_to(dest());
  }
  fs::path archive_path() const { return home.root() / "package.zip"; }
  fs::path outer() const { return home.root() / "outer"; }
  fs::path dest() const { return outer() / "dest"; }

  // Everything below `outer` other than the destination: what escaped.
  std::vector<fs::path> escaped() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
      const fs::path& path = entry.path();
      if (path == archive_path() || path == outer() || path == dest() || path == home.root() / "outside") continue;
      if (path.native().starts_with(dest().native() + "/")) continue;
      found.push_back(path);
    }
    return found;
  }

  TempHome home;
};

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string data(size + 8, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(data.data() + i, &word, 8);
  }
  data.resize(size);
  return data;
}

TEST_F(ZipExtract, WritesFoldersFilesAndModes) {
  ZipBuilder builder;
  builder.folder("Engine/")
      .file("Engine/readme.txt", "hello")
      .executable("Engine/Binaries/tool.exe", "#!/bin/sh\n")
      .file("deep/implicit/parents/data.bin", noise(70000, 1))
      .file("empty.txt", "")
      .folder("empty-folder/")
      .file("Ünïcödé/名前.txt", "utf-8")
      .file("./dot/./a/../b.txt", "normalised");
  ASSERT_TRUE(extract(builder));
  EXPECT_EQ(read_file(dest() / "Engine/readme.txt"), "hello");
  EXPECT_EQ(read_file(dest() / "deep/implicit/parents/data.bin"), noise(70000, 1));
  EXPECT_EQ(fs::file_size(dest() / "empty.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(dest() / "empty-folder"));
  EXPECT_EQ(read_file(dest() / "Ünïcödé/名前.txt"), "utf-8");
  EXPECT_EQ(read_file(dest() / "dot/b.txt"), "normalised");
  const auto perms = fs::status(dest() / "Engine/Binaries/tool.exe").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::set_uid, fs::perms::none);
}

// Large enough to be unpacked by several threads; every byte must land in its own file.
TEST_F(ZipExtract, LargeArchivesComeOutWhole) {
  ZipBuilder builder;
  for (unsigned i = 0; i < 400; ++i) {
    const std::size_t size = (i % 7 == 0) ? 300'000 + i : 1000 + 37 * i;
    builder.file("data/" + std::to_string(i % 13) + "/file" + std::to_string(i) + ".bin",
                 i % 2 ? noise(size, i) : std::string(size, static_cast<char>('a' + i % 26)));
  }
  ASSERT_TRUE(extract(builder));
  for (unsigned i = 0; i < 400; ++i) {
    const std::size_t size = (i % 7 == 0) ? 300'000 + i : 1000 + 37 * i;
    const auto path = dest() / ("data/" + std::to_string(i % 13) + "/file" + std::to_string(i) + ".bin");
    ASSERT_EQ(read_file(path), i % 2 ? noise(size, i) : std::string(size, static_cast<char>('a' + i % 26))) << path;
  }
}

TEST_F(ZipExtract, RefusesEntriesThatWouldLeaveTheFolder) {
  const std::string invalid_path = "invalid Zip archive: Invalid file path";
  const std::string invalid_target = "invalid Zip archive: Invalid symlink target path";
  const std::string not_safe = "invalid Zip archive: Symlink is not inherently safe";
  struct Case {
    const char* name;
    ZipBuilder builder;
    std::string error;
  };
  Case cases[] = {
      {"parent", ZipBuilder().file("ok.txt", "x").file("../escaped.txt", "x"), invalid_path},
      {"climbs after descending", ZipBuilder().file("a/b/../../../escaped.txt", "x"), invalid_path},
      {"absolute", ZipBuilder().file(home.root().string() + "/escaped.txt", "x"), invalid_path},
      {"absolute folder", ZipBuilder().folder(home.root().string() + "/escaped/"), invalid_path},
      {"link out", ZipBuilder().link("out", "../../escaped"), invalid_target},
      {"link to an absolute path", ZipBuilder().link("abs", home.root().string()), invalid_target},
      {"file through a link", ZipBuilder().link("out", "sub").file("out/escaped.txt", "x"), not_safe},
      {"file through a later link", ZipBuilder().file("out/x.txt", "x").link("out", "sub"), not_safe},
      {"link through a link", ZipBuilder().link("a", "sub").link("a/b", "c"), not_safe},
      {"chain of links", ZipBuilder().link("here", ".").link("up", "here/../escaped"), invalid_target},
      {"loop of links", ZipBuilder().link("a", "b").link("b", "a"),
       "invalid Zip archive: Extraction followed a symlink too deep"},
  };
  for (auto& [name, builder, error] : cases) {
    fs::remove_all(dest());
    fs::create_directories(home.root() / "outside");
    const auto extracted = extract(builder);
    ASSERT_FALSE(extracted) << name;
    EXPECT_EQ(extracted.error(), error) << name;
    EXPECT_EQ(escaped(), std::vector<fs::path>{}) << name;
  }
}

TEST_F(ZipExtract, KeepsLinksThatStayInside) {
  ZipBuilder builder;
  builder.file("lib/v1/game.dat", "data").link("lib/current", "v1").link("top", "lib/current/game.dat");
  ASSERT_TRUE(extract(builder));
  EXPECT_EQ(fs::read_symlink(dest() / "lib/current"), "v1");
  EXPECT_EQ(read_file(dest() / "top"), "data");
}

TEST_F(ZipExtract, RefusesEncryptedEntries) {
  ZipBuilder builder;
  builder.file("secret.txt", "hidden").encrypt("pass");
  const auto extracted = extract(builder);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "unsupported Zip archive: Password required to decrypt file");
}

TEST_F(ZipExtract, ReportsDamagedArchives) {
  ZipBuilder builder;
  builder.store().file("a.txt", std::string(5000, 'a')).file("b.txt", noise(5000, 2));
  builder.write(archive_path());
  const std::string whole = read_file(archive_path());

  const auto garbage = home.root() / "garbage.zip";
  testing::write_file(garbage, "this is not a zip archive at all, just some text");
  const auto truncated = home.root() / "truncated.zip";
  testing::write_file(truncated, whole.substr(0, whole.size() / 2));
  const auto flipped = home.root() / "flipped.zip";
  std::string damaged = whole;
  damaged[damaged.find(std::string(100, 'a')) + 50] = 'b';  // inside a.txt's stored data
  testing::write_file(flipped, damaged);
  const auto empty = home.root() / "empty.zip";
  testing::write_file(empty, "");

  for (const auto& file : {garbage, truncated, flipped, empty}) {
    fs::remove_all(dest());
    const auto extracted = extract_file(file);
    ASSERT_FALSE(extracted) << file;
    EXPECT_TRUE(extracted.error().starts_with("invalid Zip archive: ")) << file << ": " << extracted.error();
    EXPECT_GT(extracted.error().size(), std::string("invalid Zip archive: ").size()) << file;
  }
}

// A compression method that the reader does not know (8 is deflate; 97 is WavPack).
TEST_F(ZipExtract, ReportsUnsupportedMethods) {
  ZipBuilder builder;
  builder.store().file("a.txt", "abc");
  builder.write(archive_path());
  std::string bytes = read_file(archive_path());
  for (std::size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; at += 2) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0) bytes[at + 8] = 97;   // local header method
    if (bytes.compare(at, 4, "PK\x01\x02") == 0) bytes[at + 10] = 97;  // central directory method
  }
  testing::write_file(archive_path(), bytes);
  const auto extracted = extract_file(archive_path());
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(extracted.error().starts_with("unsupported Zip archive: ")) << extracted.error();
}

TEST_F(ZipExtract, ReadFailuresAreInputOutputErrors) {
  fs::create_directories(home.root() / "a-folder");
  const auto extracted = extract_file(home.root() / "a-folder");
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "i/o error");
}

TEST(ZipOpen, FailsWithTheSystemText) {
  TempHome home;
  const auto archive = ZipArchive::open(home.root() / "missing.zip");
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvenor::platform

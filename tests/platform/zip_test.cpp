#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/zip/archive.hpp"
#include "platform/zip/directory.hpp"
#include "platform/zip/entry_reader.hpp"
#include "platform/zip/plan.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

namespace talvenor::platform {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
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

// Where a record of the archive starts: the `nth` one with the signature, or, for a local or
// central header, the one that names `name`.
std::size_t record_at(const std::string& bytes, std::string_view signature, std::string_view name = {}) {
  for (std::size_t at = 0; (at = bytes.find(signature, at)) != std::string::npos; at += 4) {
    if (name.empty()) return at;
    const std::size_t name_at = at + (signature == "PK\x01\x02" ? 46 : 30);
    if (bytes.compare(name_at, name.size(), name) == 0) return at;
  }
  ADD_FAILURE() << "no record for " << name;
  return 0;
}

void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_u16(bytes, at, static_cast<std::uint16_t>(value & 0xffff));
  put_u16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

void append_u16(std::string& bytes, std::uint16_t value) {
  bytes += static_cast<char>(value & 0xff);
  bytes += static_cast<char>(value >> 8);
}

void append_u32(std::string& bytes, std::uint32_t value) {
  append_u16(bytes, static_cast<std::uint16_t>(value & 0xffff));
  append_u16(bytes, static_cast<std::uint16_t>(value >> 16));
}

void append_u64(std::string& bytes, std::uint64_t value) {
  append_u32(bytes, static_cast<std::uint32_t>(value & 0xffffffff));
  append_u32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// Raw deflate, as ZIP entries carry it.
std::string deflated(std::string_view data) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// An archive written byte by byte, for what no writer makes on request: end records that count
// wrongly, entries that share their bytes. Entries are stored unless `deflate` asks otherwise.
class RawZip {
 public:
  RawZip& deflate() {
    deflate_ = true;
    return *this;
  }

  // A local header (with `extra` as its extra field) and the data; gives the header's offset.
  std::uint32_t local(std::string_view name, std::string_view data, std::string_view extra = {}) {
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    const std::string packed = pack(data);
    append_u32(bytes_, 0x04034b50);
    append_u16(bytes_, 10);  // version needed
    append_u16(bytes_, 0);   // flags
    append_u16(bytes_, method());
    append_u32(bytes_, 0);  // time and date
    append_u32(bytes_, crc32_of(data));
    append_u32(bytes_, static_cast<std::uint32_t>(packed.size()));
    append_u32(bytes_, static_cast<std::uint32_t>(data.size()));
    append_u16(bytes_, static_cast<std::uint16_t>(name.size()));
    append_u16(bytes_, static_cast<std::uint16_t>(extra.size()));
    bytes_.append(name).append(extra).append(packed);
    return offset;
  }
  // The central directory's record of an entry whose local header is at `offset`, with
  // `extra` as its extra field and `mode` as its Unix mode.
  RawZip& central(std::string_view name, std::string_view data, std::uint32_t offset, std::string_view extra = {},
                  std::uint32_t mode = 0100644) {
    append_u32(directory_, 0x02014b50);
    append_u16(directory_, 0x031e);  // made by Unix
    append_u16(directory_, 10);
    append_u16(directory_, 0);
    append_u16(directory_, method());
    append_u32(directory_, 0);
    append_u32(directory_, crc32_of(data));
    append_u32(directory_, static_cast<std::uint32_t>(pack(data).size()));
    append_u32(directory_, static_cast<std::uint32_t>(data.size()));
    append_u16(directory_, static_cast<std::uint16_t>(name.size()));
    append_u16(directory_, static_cast<std::uint16_t>(extra.size()));
    append_u16(directory_, 0);  // comment length
    append_u32(directory_, 0);  // disk and internal attributes
    append_u32(directory_, mode << 16);
    append_u32(directory_, offset);
    directory_.append(name).append(extra);
    ++records_;
    return *this;
  }
  RawZip& entry(std::string_view name, std::string_view data, std::uint32_t mode = 0100644) {
    return central(name, data, local(name, data), {}, mode);
  }
  std::string& bytes() { return bytes_; }
  std::size_t records() const { return records_; }

  // The archive with an end record that gives `count` entries in a directory of `size` bytes
  // (by default the 16-bit count that the records wrap to, and the directory's own size).
  std::string finish(std::optional<std::uint16_t> count = {}, std::optional<std::uint32_t> size = {}) const {
    ClassicEnd end = classic_end();
    if (count) end.disk_entries = end.entries = *count;
    if (size) end.size = *size;
    return finish(end);
  }

  // The fields of the classic end record, which `saturated` fills with 0xFFFF and 0xFFFFFFFF.
  struct ClassicEnd {
    std::uint16_t disk, directory_disk, disk_entries, entries;
    std::uint32_t size, offset;
  };
  static constexpr ClassicEnd saturated{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

  // The true fields, with the count that the records wrap to.
  ClassicEnd classic_end() const {
    const auto entries = static_cast<std::uint16_t>(records_ & 0xffff);
    return {0,
            0,
            entries,
            entries,
            static_cast<std::uint32_t>(directory_.size()),
            static_cast<std::uint32_t>(bytes_.size())};
  }

  // The archive with `between` (a ZIP64 end record and its locator, say) after the directory,
  // and then `end`.
  std::string finish(const ClassicEnd& end, std::string_view between = {}) const {
    std::string out = bytes_ + directory_;
    out.append(between);
    append_u32(out, 0x06054b50);
    append_u16(out, end.disk);
    append_u16(out, end.directory_disk);
    append_u16(out, end.disk_entries);
    append_u16(out, end.entries);
    append_u32(out, end.size);
    append_u32(out, end.offset);
    append_u16(out, 0);
    return out;
  }

  // A ZIP64 end record with the directory's true values, on `disk` and naming `directory_disk`
  // as the directory's, and a locator that puts the record on `record_disk` of `disks`.
  std::string zip64_end(std::uint32_t disk = 0, std::uint32_t directory_disk = 0, std::uint32_t record_disk = 0,
                        std::uint32_t disks = 1) const {
    std::string out;
    append_u32(out, 0x06064b50);
    append_u64(out, 44);  // the size of the rest of the record
    append_u16(out, 0x031e);
    append_u16(out, 45);
    append_u32(out, disk);
    append_u32(out, directory_disk);
    append_u64(out, records_);
    append_u64(out, records_);
    append_u64(out, directory_.size());
    append_u64(out, bytes_.size());
    append_u32(out, 0x07064b50);
    append_u32(out, record_disk);
    append_u64(out, bytes_.size() + directory_.size());
    append_u32(out, disks);
    return out;
  }

 private:
  std::uint16_t method() const { return deflate_ ? 8 : 0; }
  std::string pack(std::string_view data) const { return deflate_ ? deflated(data) : std::string(data); }

  std::string bytes_;
  std::string directory_;
  std::size_t records_ = 0;
  bool deflate_ = false;
};

std::size_t files_below(const fs::path& folder) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  return files;
}

// The peak of this process's resident memory, in bytes; it only ever grows.
std::uint64_t peak_memory() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// ThreadSanitizer keeps a shadow several times the size of every byte the program touches, so
// there a bound on memory says little.
#if defined(__SANITIZE_THREAD__)
constexpr bool memory_is_shadowed = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool memory_is_shadowed = true;
#else
constexpr bool memory_is_shadowed = false;
#endif
#else
constexpr bool memory_is_shadowed = false;
#endif

// What `extract` answered and how far it raised the peak of resident memory, measured in a
// process of its own: in this one the peak only grows, so a case measured after a hungrier
// one could hardly fail.
struct Measured {
  Result<void> extracted;
  std::uint64_t peak_growth = 0;
};

Measured measure_in_child(const std::function<Result<void>()>& extract) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {fail(std::string("no pipe")), 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::uint64_t before = peak_memory();
    const Result<void> extracted = extract();
    std::string report(8, '\0');
    const std::uint64_t growth = peak_memory() - before;
    std::memcpy(report.data(), &growth, 8);
    report += extracted ? "ok" : "failed:" + extracted.error();
    for (std::string_view left = report; !left.empty();) {
      const ssize_t written = ::write(pipe_ends[1], left.data(), left.size());
      if (written <= 0) ::_exit(1);
      left.remove_prefix(static_cast<std::size_t>(written));
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.size() < 10) {
    return {fail("the measuring process ended with status " + std::to_string(status)), 0};
  }
  Measured measured;
  std::memcpy(&measured.peak_growth, report.data(), 8);
  const std::string_view answer = std::string_view(report).substr(8);
  if (answer != "ok") measured.extracted = fail(std::string(answer.substr(std::string_view("failed:").size())));
  return measured;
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
      .file("./dot/./a/../b.txt", "normalised")
      .file("twice.txt", "first")
      .file("twice.txt", "second")
      .folder("Game\\Saved\\")
      .file("Game\\Bin\\Win64\\Game.exe", "windows");
  ASSERT_TRUE(extract(builder));
  EXPECT_EQ(read_file(dest() / "Game/Bin/Win64/Game.exe"), "windows");  // a separator, as on Windows
  EXPECT_TRUE(fs::is_directory(dest() / "Game/Saved"));
  EXPECT_EQ(read_file(dest() / "Engine/readme.txt"), "hello");
  EXPECT_EQ(read_file(dest() / "deep/implicit/parents/data.bin"), noise(70000, 1));
  EXPECT_EQ(fs::file_size(dest() / "empty.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(dest() / "empty-folder"));
  EXPECT_EQ(read_file(dest() / "Ünïcödé/名前.txt"), "utf-8");
  EXPECT_EQ(read_file(dest() / "dot/b.txt"), "normalised");
  EXPECT_EQ(read_file(dest() / "twice.txt"), "second");  // as when unpacking in order
  const auto perms = fs::status(dest() / "Engine/Binaries/tool.exe").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::set_uid, fs::perms::none);
}

// A file's mode as bsdtar gives it (before the umask): a Unix entry's own permission bits, none
// at all included, and without them read and write, read only for an MS-DOS entry with that
// attribute. Bits for another host's attributes are not read as Unix ones.
TEST_F(ZipExtract, GivesFilesTheModesThatBsdtarGives) {
  struct Case {
    const char* name;
    std::uint8_t host;
    std::uint32_t attributes;
    unsigned mode;
  };
  const Case cases[] = {
      {"MS-DOS", 0, 0x20, 0664},
      {"MS-DOS, read only", 0, 0x21, 0444},
      {"NTFS", 10, 0x20, 0664},
      {"NTFS, read only", 10, 0x21, 0664},
      {"NTFS with Unix-looking bits", 10, (0100755u << 16) | 0x20, 0664},
      {"VFAT", 14, 0x20, 0664},
      {"Unix, a file without permissions", 3, 0100000u << 16, 0000},
      {"Unix, owner read only", 3, 0100400u << 16, 0400},
      {"Unix, set-user bit dropped", 3, 0104755u << 16, 0755},
      {"Unix, attributes all zero", 3, 0, 0664},
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& [name, host, attributes, mode] : cases) {
    ZipBuilder().file("Engine/game.exe", "#!/bin/sh\n").write(archive_path());
    std::string bytes = read_file(archive_path());
    const std::size_t central = record_at(bytes, "PK\x01\x02", "Engine/game.exe");
    bytes[central + 5] = static_cast<char>(host);
    put_u32(bytes, central + 38, attributes);
    testing::write_file(archive_path(), bytes);
    fs::remove_all(dest());
    ASSERT_TRUE(extract_file(archive_path())) << name;
    EXPECT_EQ(static_cast<unsigned>(fs::status(dest() / "Engine/game.exe").permissions()), mode & ~mask) << name;
  }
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
  const auto chain = [](int links) {
    ZipBuilder builder;
    builder.file("target.txt", "x");
    for (int i = 0; i < links; ++i)
      builder.link("l" + std::to_string(i), i + 1 < links ? "l" + std::to_string(i + 1) : "target.txt");
    return builder;
  };
  struct Case {
    const char* name;
    ZipBuilder builder;
    std::string error;
  };
  Case cases[] = {
      {"parent", ZipBuilder().file("ok.txt", "x").file("../escaped.txt", "x"), invalid_path},
      {"climbs after descending", ZipBuilder().file("a/b/../../../escaped.txt", "x"), invalid_path},
      {"climbs with backslashes", ZipBuilder().file("..\\..\\escaped.txt", "x"), invalid_path},
      {"climbs with both separators", ZipBuilder().file("a\\b/..\\../../escaped.txt", "x"), invalid_path},
      {"absolute with a backslash", ZipBuilder().file("\\escaped.txt", "x"), invalid_path},
      {"absolute", ZipBuilder().file(home.root().string() + "/escaped.txt", "x"), invalid_path},
      {"absolute folder", ZipBuilder().folder(home.root().string() + "/escaped/"), invalid_path},
      {"link out", ZipBuilder().link("out", "../../escaped"), invalid_target},
      {"link to an absolute path", ZipBuilder().link("abs", home.root().string()), invalid_target},
      {"file through a link", ZipBuilder().link("out", "sub").file("out/escaped.txt", "x"), not_safe},
      {"file through a later link", ZipBuilder().file("out/x.txt", "x").link("out", "sub"), not_safe},
      {"link through a link", ZipBuilder().link("a", "sub").link("a/b", "c"), not_safe},
      {"chain of links", ZipBuilder().link("here", ".").link("up", "here/../escaped"), invalid_target},
      // Where the disk folds case, "a/b/LNK" is the link "a/b/Lnk" and ".." climbs above it.
      {"back out of a name the package lacks", ZipBuilder().link("a/b/Lnk", "../..").link("t", "a/b/LNK/../../escaped"),
       invalid_target},
      // Passing through "a/b/l" moves the walk to the destination itself, from where ".." leaves.
      {"a link on the way that moves the walk up", ZipBuilder().link("a/b/l", "../..").link("m", "a/b/l/../escaped"),
       invalid_target},
      // Where the disk folds case, "D" is "d", "D/q" the link "d/Q" to the destination and ".."
      // leaves it: after a name the package lacks, nothing more is looked up ("q" from the top
      // would lead into "a/b").
      {"a known name after one the package lacks",
       ZipBuilder().file("a/b/f.txt", "x").link("d/Q", "..").link("q", "a/b").link("m", "D/q/../escaped"),
       invalid_target},
      {"loop of links", ZipBuilder().link("a", "b").link("b", "a"),
       "invalid Zip archive: Extraction followed a symlink too deep"},
      {"a chain of 41 links, more than the system follows", chain(41),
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
  for (int i = 0; i < 40; ++i) {  // as many links in one path as the system follows
    builder.link("chain/l" + std::to_string(i), i + 1 < 40 ? "l" + std::to_string(i + 1) : "../lib/v1/game.dat");
  }
  ASSERT_TRUE(extract(builder));
  EXPECT_EQ(read_file(dest() / "chain/l0"), "data");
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

// What the link at `path` below `folder` holds; the path may be longer than one call takes.
std::string link_below(const fs::path& folder, std::string_view path) {
  const std::size_t split = path.rfind('/', path.size() / 2);
  const std::string top = (folder / std::string(path.substr(0, split))).string();
  const std::string rest(path.substr(split + 1));
  const int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return "(cannot open " + top + ")";
  char target[4096];
  const ssize_t size = ::readlinkat(at, rest.c_str(), target, sizeof target);
  ::close(at);
  return size < 0 ? "(no link)" : std::string(target, static_cast<std::size_t>(size));
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// A name that the system cannot hold (a path of 4,096 bytes or more, a component over 255) is
// refused while planning, before anything is written and without costing memory for its
// depth; one just within both limits is unpacked.
TEST_F(ZipExtract, RefusesNamesTheSystemCannotHold) {
  const std::string invalid_path = "invalid Zip archive: Invalid file path";
  struct Case {
    const char* name;
    std::string entry;
    std::string error;  // none when it unpacks
  };
  const Case cases[] = {
      {"32,767 folders deep", repeated("a/", 32'767) + "f", invalid_path},
      {"a path of 4,096 bytes", repeated("a/", 2047) + "bb", invalid_path},
      {"a path of 4,096 bytes once normalised", "./" + repeated("a/", 2047) + "bb", invalid_path},
      {"a component of 256 bytes", "Engine/" + std::string(256, 'c'), invalid_path},
      {"a folder of 256 bytes", std::string(256, 'c') + "/", invalid_path},
      {"a path of 4,095 bytes", repeated("a/", 2047) + "b", ""},
      {"a component of 255 bytes", "Engine/" + std::string(255, 'c'), ""},
      {"a long path normalised to a short one", repeated("./", 3000) + "short.txt", ""},
  };
  for (const auto& [name, entry, error] : cases) {
    RawZip zip;
    zip.entry("first.txt", "1").entry(entry, entry.ends_with('/') ? "" : "data");
    testing::write_file(archive_path(), zip.finish());
    fs::remove_all(dest());
    const auto [extracted, peak_growth] = measure_in_child([&] { return extract_file(archive_path()); });
    EXPECT_LT(peak_growth, std::uint64_t{64} << 20) << name;
    if (error.empty()) {
      ASSERT_TRUE(extracted) << name << ": " << extracted.error();
      EXPECT_EQ(files_below(dest()), 2u) << name;
    } else {
      ASSERT_FALSE(extracted) << name;
      EXPECT_EQ(extracted.error(), error) << name;
      EXPECT_TRUE(fs::is_empty(dest())) << name;
    }
  }
}

// While it lives, this process may have at most `count` descriptors open.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t count) {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = std::min(count, previous_.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit previous_{};
};

// A valid tree 2,000 folders deep unpacks under the usual limit of 1,024 descriptors, with
// folders that branch off near the top after the deep ones and go deep again.
TEST_F(ZipExtract, UnpacksDeepTreesWithFewDescriptors) {
  const std::string deep = repeated("d/", 2000);
  const std::string branch = "d/d/e/" + repeated("d/", 100);
  ZipBuilder builder;
  builder.folder("d/").file(deep + "bottom.txt", "bottom").file("d/d/d/near-top.txt", "near").folder(branch);
  builder.file(branch + "other.txt", "other").file(repeated("d/", 10) + "x/y.txt", "y");
  builder.write(archive_path());
  Result<void> extracted;
  {
    const DescriptorLimit limit(1024);
    extracted = extract_file(archive_path());
  }
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(read_file(dest() / (deep + "bottom.txt")), "bottom");
  EXPECT_EQ(read_file(dest() / "d/d/d/near-top.txt"), "near");
  EXPECT_EQ(read_file(dest() / (branch + "other.txt")), "other");
  EXPECT_EQ(read_file(dest() / (repeated("d/", 10) + "x/y.txt")), "y");
}

// Links deep in a tree are followed against the plan, not on the disk, where each link would
// cost a walk down the whole chain of folders for each of its components. Dangling links
// 1,900 folders deep unpack; so do links so deep that the destination's own path and theirs
// together are longer than the system takes in one call.
TEST_F(ZipExtract, UnpacksLinksDeepInATree) {
  struct Case {
    const char* name;
    std::size_t depth;
    std::size_t links;
  };
  const Case cases[] = {
      {"120 dangling links 1,900 folders deep", 1900, 120},
      {"links 2,040 folders deep", 2040, 8},
  };
  for (const auto& [name, depth, links] : cases) {
    const std::string deep = repeated("d/", depth);
    ZipBuilder builder;
    builder.file(deep + "game.dat", "data");
    for (std::size_t i = 0; i < links; ++i) {
      builder.link(deep + "link" + std::to_string(i), "../../missing" + std::to_string(i));
    }
    builder.link(deep + "current", "game.dat");
    builder.write(archive_path());
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    ASSERT_TRUE(extracted) << name << ": " << extracted.error();
    EXPECT_EQ(link_below(dest(), deep + "link0"), "../../missing0") << name;
    EXPECT_EQ(link_below(dest(), deep + "current"), "game.dat") << name;
  }
}

// Writers that know no ZIP64 let the 16-bit count of the end record wrap; the central
// directory's records go on to its end, and every one of them is unpacked. When the records
// go on beyond the directory's declared size too, the archive is refused: a partial tree is
// never reported as unpacked.
TEST_F(ZipExtract, UnpacksEveryEntryWhateverTheEndRecordCounts) {
  struct Case {
    const char* name;
    std::size_t files;
    std::uint16_t count;
    std::optional<std::size_t> directory_records;  // the records that the declared size covers
    std::string error;                             // none when the archive unpacks
  };
  const Case cases[] = {
      {"70,003 entries counted as 4,467", 70'003, 70'003 & 0xffff, {}, ""},
      {"7 entries counted as 3", 7, 3, {}, ""},
      {"7 entries, 3 counted and in the declared size", 7, 3, 3,
       "invalid Zip archive: The central directory goes on beyond its declared size"},
  };
  for (const auto& [name, files, count, directory_records, error] : cases) {
    RawZip zip;
    for (std::size_t i = 0; i < files; ++i) {
      zip.entry("d" + std::to_string(i / 1000) + "/f" + std::to_string(i), i % 3 == 0 ? "x" : "");
    }
    std::optional<std::uint32_t> size;
    if (directory_records) {
      size = static_cast<std::uint32_t>(*directory_records * (46 + std::string("d0/f0").size()));
    }
    testing::write_file(archive_path(), zip.finish(count, size));
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    if (error.empty()) {
      ASSERT_TRUE(extracted) << name << ": " << extracted.error();
      EXPECT_EQ(files_below(dest()), files) << name;
      EXPECT_EQ(read_file(dest() / "d0/f0"), "x") << name;
      EXPECT_TRUE(fs::exists(dest() / ("d" + std::to_string((files - 1) / 1000) + "/f" + std::to_string(files - 1))))
          << name;
    } else {
      ASSERT_FALSE(extracted) << name;
      EXPECT_EQ(extracted.error(), error) << name;
    }
  }
}

// One compressed stream referenced by many entries writes far more than the archive holds;
// entries whose bytes overlap each other or the central directory are refused, also when only
// a local header's extra field makes them overlap.
TEST_F(ZipExtract, RefusesOverlappingEntries) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  {
    RawZip zip;  // b's local header and data are part of a's data
    std::string inner;
    {
      RawZip b;
      b.local("b", "bbbb");
      inner = b.bytes();
    }
    const std::uint32_t a = zip.local("a", inner);
    zip.central("a", inner, a).central("b", "bbbb", a + 30 + 1);
    cases.push_back({"a header inside another entry's data", zip.finish()});
  }
  {
    RawZip zip;
    const std::uint32_t a = zip.local("a", "shared");
    zip.central("a", "shared", a).central("a", "shared", a);
    cases.push_back({"one entry listed twice", zip.finish()});
  }
  {
    RawZip zip;  // a's extra field holds b, so a's data starts after b's begins
    std::string b_local;
    {
      RawZip b;
      b.local("b", "bb");
      b_local = b.bytes();
    }
    const std::uint32_t a = zip.local("a", "aaaa", std::string(4, '\0') + b_local);
    zip.central("a", "aaaa", a).central("b", "bb", a + 30 + 1 + 4);
    cases.push_back({"overlapping through a local extra field", zip.finish()});
  }
  for (const auto& [name, bytes] : cases) {
    testing::write_file(archive_path(), bytes);
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    ASSERT_FALSE(extracted) << name;
    EXPECT_EQ(extracted.error(), "invalid Zip archive: Overlapping entries") << name;
  }
}

// The central directory is read a piece at a time: a size that the end record claims costs
// nothing before the first record is checked (here 1 GiB of a sparse file).
TEST_F(ZipExtract, ReadsTheCentralDirectoryInPieces) {
  constexpr std::uint32_t claimed = 1u << 30;
  {
    std::ofstream out(archive_path(), std::ios::binary);
    out.seekp(claimed);
    std::string end;
    append_u32(end, 0x06054b50);
    append_u32(end, 0);
    append_u16(end, 1);
    append_u16(end, 1);
    append_u32(end, claimed);
    append_u32(end, 0);
    append_u16(end, 0);
    out << end;
  }
  const auto [extracted, peak_growth] = measure_in_child([&] { return extract_file(archive_path()); });
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "invalid Zip archive: Invalid central directory header");
  EXPECT_LT(peak_growth, std::uint64_t{256} << 20);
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

// Sizes and offsets beyond 32 bits live in ZIP64 records: the ZIP64 end record that the
// builder writes on request, and the ZIP64 field of an entry, added here by hand in place of
// the 32-bit sizes and offset.
TEST_F(ZipExtract, ReadsZip64Archives) {
  ZipBuilder builder;
  builder.zip64().file("a/b.bin", noise(100'000, 3)).file("c.txt", "small").folder("d/");
  ASSERT_TRUE(extract(builder));
  EXPECT_EQ(read_file(dest() / "a/b.bin"), noise(100'000, 3));
  EXPECT_EQ(read_file(dest() / "c.txt"), "small");
  EXPECT_TRUE(fs::is_directory(dest() / "d"));

  ZipBuilder().store().file("e.bin", noise(5000, 6)).write(archive_path());
  std::string bytes = read_file(archive_path());
  const std::size_t central = record_at(bytes, "PK\x01\x02");
  const std::size_t end = record_at(bytes, "PK\x05\x06");
  std::string field("\x01\x00\x18\x00", 4);
  for (const std::uint64_t value : {std::uint64_t{5000}, std::uint64_t{5000}, std::uint64_t{0}}) {
    for (int shift = 0; shift < 64; shift += 8) field += static_cast<char>((value >> shift) & 0xff);
  }
  const std::size_t name_size = static_cast<unsigned char>(bytes[central + 28]);
  const std::size_t extra_size = static_cast<unsigned char>(bytes[central + 30]);
  bytes.insert(central + 46 + name_size + extra_size, field);
  put_u16(bytes, central + 30, static_cast<std::uint16_t>(extra_size + field.size()));
  for (const std::size_t at : {central + 20, central + 24, central + 42}) put_u32(bytes, at, 0xFFFFFFFF);
  put_u32(bytes, end + field.size() + 12,
          static_cast<std::uint32_t>(end - central + field.size()));  // the directory's size
  testing::write_file(archive_path(), bytes);
  fs::remove_all(dest());
  const auto extracted = extract_file(archive_path());
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(read_file(dest() / "e.bin"), noise(5000, 6));
}

// A comment may be up to 65,535 bytes, and may itself hold what looks like the end record.
TEST_F(ZipExtract, AcceptsLongComments) {
  ZipBuilder builder;
  builder.file("game.exe", "#!/bin/sh\n");
  builder.write(archive_path());
  const std::string plain = read_file(archive_path());
  for (const std::size_t length : {std::size_t{32768}, std::size_t{65'535}}) {
    std::string comment(length, 'c');
    comment.replace(100, 4, "PK\x05\x06");
    std::string bytes = plain;
    put_u16(bytes, bytes.size() - 2, static_cast<std::uint16_t>(length));
    bytes += comment;
    testing::write_file(archive_path(), bytes);
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    ASSERT_TRUE(extracted) << length << ": " << extracted.error();
    EXPECT_EQ(read_file(dest() / "game.exe"), "#!/bin/sh\n") << length;
  }
}

// The central directory decides what an entry is called; a local header that names another
// file is a damaged or forged archive.
TEST_F(ZipExtract, RefusesALocalNameThatDiffersFromTheDirectory) {
  ZipBuilder builder;
  builder.file("Engine/game.exe", "real").file("Engine/tool.exe", "other");
  builder.write(archive_path());
  std::string bytes = read_file(archive_path());
  bytes.replace(record_at(bytes, "PK\x03\x04", "Engine/tool.exe") + 30, 15, "Engine/evil.exe");
  testing::write_file(archive_path(), bytes);
  const auto extracted = extract_file(archive_path());
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(),
            "invalid Zip archive: The local file header names another file than the central directory");
}

// The end records that writers make: some streaming writers saturate every field of the
// classic record, the disk numbers too, and give the true values in the ZIP64 record only.
// The locator is looked for only where a classic field says there is one, so that a last
// directory record whose tail looks like a locator is not read as one. What names another
// disk, in any of the records, is refused.
TEST_F(ZipExtract, ReadsTheEndRecordsThatWritersMake) {
  const std::string multi_disk = "unsupported Zip archive: Support for multi-disk files is not implemented";
  using End = RawZip::ClassicEnd;
  // An extra field of the last directory record that ends in what looks like a locator of a
  // record on disk 1 of 2.
  std::string locator_like;
  append_u16(locator_like, 0xcafe);
  append_u16(locator_like, 20);
  append_u32(locator_like, 0x07064b50);
  append_u32(locator_like, 1);
  append_u64(locator_like, 0);
  append_u32(locator_like, 2);
  struct Case {
    const char* name;
    std::function<std::string(const RawZip&)> finish;
    std::string error;  // none when it unpacks
  };
  const Case cases[] = {
      {"ZIP64, every classic field saturated",
       [](const RawZip& zip) { return zip.finish(RawZip::saturated, zip.zip64_end()); }, ""},
      {"ZIP64, the classic counts, size and offset saturated",
       [](const RawZip& zip) {
         return zip.finish(End{0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, zip.zip64_end());
       },
       ""},
      {"a locator-like tail before a classic end record", [](const RawZip& zip) { return zip.finish(); }, ""},
      // What a writer makes for an archive past 4 GiB with few entries.
      {"ZIP64, only the classic directory offset saturated",
       [](const RawZip& zip) {
         End end = zip.classic_end();
         end.offset = 0xFFFFFFFF;
         return zip.finish(end, zip.zip64_end());
       },
       ""},
      {"the ZIP64 record on disk 1",
       [](const RawZip& zip) { return zip.finish(RawZip::saturated, zip.zip64_end(1, 0)); }, multi_disk},
      {"the ZIP64 record names disk 1 for the directory",
       [](const RawZip& zip) { return zip.finish(RawZip::saturated, zip.zip64_end(0, 1)); }, multi_disk},
      {"the locator puts the record on disk 1",
       [](const RawZip& zip) { return zip.finish(RawZip::saturated, zip.zip64_end(0, 0, 1, 2)); }, multi_disk},
      {"the classic record on disk 1",
       [](const RawZip& zip) {
         End end = zip.classic_end();
         end.disk = 1;
         return zip.finish(end);
       },
       multi_disk},
      {"saturated disk numbers and no ZIP64 record", [](const RawZip& zip) { return zip.finish(RawZip::saturated); },
       "invalid Zip archive: Invalid ZIP64 end of central directory"},
  };
  for (const auto& [name, finish, error] : cases) {
    RawZip zip;
    zip.entry("Engine/game.exe", "game");
    const std::uint32_t last = zip.local("Engine/data.bin", "data");
    zip.central("Engine/data.bin", "data", last, locator_like);
    testing::write_file(archive_path(), finish(zip));
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    if (error.empty()) {
      ASSERT_TRUE(extracted) << name << ": " << extracted.error();
      EXPECT_EQ(read_file(dest() / "Engine/game.exe"), "game") << name;
      EXPECT_EQ(read_file(dest() / "Engine/data.bin"), "data") << name;
    } else {
      ASSERT_FALSE(extracted) << name;
      EXPECT_EQ(extracted.error(), error) << name;
    }
  }
}

// An entry yields exactly what the directory declares: one that would write more is refused
// before the excess reaches the disk, one that ends early is refused too. Small entries are
// decompressed whole, large ones (here 5 MiB) as a stream.
TEST_F(ZipExtract, RefusesEntriesThatDoNotMatchTheirDeclaredSize) {
  const std::string larger = "invalid Zip archive: Entry is larger than its declared size";
  const std::string smaller = "invalid Zip archive: Entry is smaller than its declared size";
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t declared_change;
    const std::string& error;
  };
  const Case cases[] = {
      {"small, declares less", 10'000, -1, larger},
      {"small, declares more", 10'000, +1, smaller},
      {"large, declares less", 5 << 20, -4096, larger},
      {"large, declares more", 5 << 20, +1, smaller},
      {"large, declares a small size", 5 << 20, -(5 << 20) + 100, larger},
  };
  for (const auto& [name, size, change, error] : cases) {
    ZipBuilder builder;
    builder.file("bomb.bin", std::string(size, 'z'));
    builder.write(archive_path());
    std::string bytes = read_file(archive_path());
    const std::size_t central = record_at(bytes, "PK\x01\x02", "bomb.bin");
    const auto declared = static_cast<std::uint32_t>(static_cast<std::int64_t>(size) + change);
    put_u32(bytes, central + 24, declared);
    testing::write_file(archive_path(), bytes);
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    ASSERT_FALSE(extracted) << name;
    EXPECT_EQ(extracted.error(), error) << name;
    std::error_code missing;
    EXPECT_LE(fs::file_size(dest() / "bomb.bin", missing), declared) << name;
  }
}

// A write the system refuses fails the whole extraction with "i/o error", which carries no
// detail, also when it happens on one of several threads; nothing is reported as unpacked
// that is not.
TEST_F(ZipExtract, FailedWritesAreInputOutputErrors) {
  struct Case {
    const char* name;
    ZipBuilder builder;
    rlim_t file_size_limit;  // none when 0
  };
  Case cases[] = {
      {"one file too large", ZipBuilder().file("big.bin", noise(1 << 20, 4)), rlim_t{256} << 10},
      {"too large on one of many threads", ZipBuilder(), rlim_t{256} << 10},
      {"a file where a folder is", ZipBuilder().folder("Engine/").file("Engine", "x"), 0},
  };
  for (unsigned i = 0; i < 48; ++i) cases[1].builder.file("many/" + std::to_string(i) + ".bin", noise(1 << 20, i));
  for (auto& [name, builder, file_size_limit] : cases) {
    builder.write(archive_path());
    fs::remove_all(dest());
    Result<void> extracted;
    {
      std::optional<FileSizeLimit> limit;
      if (file_size_limit != 0) limit.emplace(file_size_limit);
      extracted = extract_file(archive_path());
    }
    ASSERT_FALSE(extracted) << name;
    EXPECT_EQ(extracted.error(), "i/o error") << name;
  }
}

// A tmpfs of its own, mounted for as long as the object lives, where the system lets us.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Runs `command` through the shell; its standard output, or none when it fails.
std::optional<std::string> run_command(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// An exFAT file system of its own, which folds letter case as the external drives that games
// are kept on do, mounted for as long as the object lives: an image on a loop device, mounted
// with exfat-fuse (this kernel has no exFAT or FAT driver of its own). It needs root, as CI
// runs, and exfatprogs and exfat-fuse; `missing` says what was not there.
class CaseFoldingDisk {
 public:
  CaseFoldingDisk(const fs::path& image, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    if (::geteuid() != 0) {
      missing_ = "root, to set up a loop device";
      return;
    }
    testing::write_file(image, "");
    fs::resize_file(image, 256 << 20);
    if (!run_command("mkfs.exfat '" + image.string() + "'")) {
      missing_ = "mkfs.exfat (exfatprogs)";
      return;
    }
    auto device = run_command("losetup --find --show '" + image.string() + "'");
    if (!device || device->empty()) {
      missing_ = "a loop device (losetup)";
      return;
    }
    device_ = *device;
    // The daemon that it leaves running must not hold the pipe open.
    if (!run_command("mount.exfat-fuse '" + device_ + "' '" + at.string() + "' >/dev/null")) {
      missing_ = "an exFAT mount (exfat-fuse, /dev/fuse)";
      return;
    }
    mounted_ = true;
  }
  ~CaseFoldingDisk() {
    if (mounted_) ::umount2(at_.c_str(), 0);
    if (!device_.empty()) run_command("losetup --detach '" + device_ + "'");
  }
  CaseFoldingDisk(const CaseFoldingDisk&) = delete;
  CaseFoldingDisk& operator=(const CaseFoldingDisk&) = delete;
  const std::string& missing() const { return missing_; }

 private:
  fs::path at_;
  std::string device_;
  bool mounted_ = false;
  std::string missing_;
};

// Two entries whose names differ only in letter case are one file on such a disk; written one
// after the other, or by two threads at once, they would leave one entry's bytes, or a mix of
// both, where the package holds two files. The package is refused, and a file that is there
// holds the start of one entry's bytes, never a mix. A file that was in the folder before does
// not hide that the archive's own entries collide.
TEST_F(ZipExtract, NamesThatDifferOnlyInCaseNeverMixOnADiskThatFoldsCase) {
  struct Case {
    const char* name;
    std::string first, second;  // the names
    std::size_t size;           // large enough for several threads, or not
    bool folder_in_use;         // the destination holds a file of its own
  };
  const Case cases[] = {
      {"small files, one thread", "Engine/readme.txt", "Engine/README.TXT", 5000, false},
      {"large files, several threads", "Content/Paks/game.pak", "content/paks/GAME.PAK", 24 << 20, false},
      {"small files, a folder in use", "Engine/readme.txt", "Engine/README.TXT", 5000, true},
  };
  const CaseFoldingDisk disk(home.root() / "exfat.img", outer());
  if (!disk.missing().empty()) GTEST_SKIP() << "no case-folding file system to test on: needs " << disk.missing();
  for (const auto& [name, first, second, size, folder_in_use] : cases) {
    const std::string first_bytes = noise(size, 11);
    const std::string second_bytes = noise(size, 12);
    ZipBuilder builder;
    builder.store().file("Engine/game.exe", "#!/bin/sh\n").file(first, first_bytes).file(second, second_bytes);
    builder.write(archive_path());
    fs::remove_all(dest());
    if (folder_in_use) testing::write_file(dest() / "notes.txt", "mine");
    const auto extracted = extract_file(archive_path());
    ASSERT_FALSE(extracted) << name;
    EXPECT_EQ(extracted.error(), "invalid Zip archive: Two entries name the same file") << name;
    // A refused package may leave a file that its writer had not finished (the staging folder
    // is discarded), but never one that holds bytes of both entries.
    if (fs::exists(dest() / first)) {
      const std::string landed = read_file(dest() / first);
      EXPECT_TRUE(first_bytes.starts_with(landed) || second_bytes.starts_with(landed))
          << name << ": a file of " << landed.size() << " bytes that is neither entry";
    }
  }
}

// A full disk fails the extraction: a package larger than the free space is refused before
// anything is written; running out of room for files fails with "i/o error". Without the
// right to mount, FailedWritesAreInputOutputErrors covers the failing writes.
TEST_F(ZipExtract, AFullFileSystemFailsTheExtraction) {
  struct Case {
    const char* name;
    std::string options;
    ZipBuilder builder;
    std::string error;
    bool refused_up_front;
  };
  Case cases[] = {
      {"no room for the bytes", "size=1M", ZipBuilder().file("a.txt", "a").file("big.bin", noise(2 << 20, 5)),
       "Not enough free disk space to unpack the game: 2.1 MB needed, 1.0 MB free.", true},
      {"no room for the files", "size=4M,nr_inodes=40", ZipBuilder(), "i/o error", false},
  };
  for (unsigned i = 0; i < 100; ++i) cases[1].builder.file("f" + std::to_string(i) + ".txt", "x");
  for (auto& [name, options, builder, error, refused_up_front] : cases) {
    builder.write(archive_path());
    const SmallFileSystem small(outer(), options);
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const auto extracted = extract_file(archive_path());
    ASSERT_FALSE(extracted) << name;
    EXPECT_EQ(extracted.error(), error) << name;
    if (refused_up_front) {
      EXPECT_TRUE(fs::is_empty(dest())) << name;
    }
  }
}

// A file system that gives no size (an unlimited tmpfs, as ramfs) has nothing to check the
// package against; it is unpacked.
TEST_F(ZipExtract, UnpacksWhereTheFileSystemGivesNoSize) {
  ZipBuilder builder;
  builder.file("Engine/game.exe", "#!/bin/sh\n").file("data.bin", noise(100'000, 7));
  builder.write(archive_path());
  const SmallFileSystem unlimited(outer(), "size=0");
  if (!unlimited.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const auto extracted = extract_file(archive_path());
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(read_file(dest() / "data.bin"), noise(100'000, 7));
}

// A backslash separates folders only in a name that is valid UTF-8 (as every ASCII name is),
// flagged as such or not: in a name written in a double-byte code page such as CP932, 0x5C is
// the second byte of a character ("表" is 95 5C), and cutting there would make folders of
// half-characters, or an empty folder of a file whose name ends in one.
TEST_F(ZipExtract, BackslashesSeparateOnlyInUtf8Names) {
  const std::string table = "\x95\x5c";                   // 表
  const std::string folder = table + "\x82\xbe\x82\xe6";  // 表だよ
  const std::string list = "\x88\xea\x97\x97" + table;    // 一覧表
  const std::string kanji = "\x8a\xbf\x8e\x9a";           // 漢字
  struct Entry {
    std::string name, data;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<Entry> files;  // what the destination holds, by path
  };
  const Case cases[] = {
      {"CP932 names in one folder",
       {{folder + "/" + list + ".txt", "list"}, {folder + "/" + kanji + ".txt", "kanji"}},
       {{folder + "/" + list + ".txt", "list"}, {folder + "/" + kanji + ".txt", "kanji"}}},
      {"a CP932 name that ends in 0x5C", {{list, "table"}}, {{list, "table"}}},
      {"an ASCII name without the UTF-8 flag", {{"Engine\\Binaries\\x.exe", "x"}}, {{"Engine/Binaries/x.exe", "x"}}},
      {"a folder that ends in a backslash, without folder bits, and a file in it",
       {{"Saved\\", ""}, {"Saved\\x.txt", "x"}},
       {{"Saved/x.txt", "x"}}},
  };
  for (const auto& [name, entries, files] : cases) {
    RawZip zip;
    for (const auto& [entry, data] : entries) zip.entry(entry, data);
    testing::write_file(archive_path(), zip.finish());
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    ASSERT_TRUE(extracted) << name << ": " << extracted.error();
    for (const auto& [path, data] : files) {
      EXPECT_TRUE(fs::is_regular_file(dest() / path)) << name << ": " << path;
      EXPECT_EQ(read_file(dest() / path), data) << name;
    }
    EXPECT_EQ(files_below(dest()), files.size()) << name;
  }
}

// An entry that is neither a folder nor a link but carries data is a file, whatever its mode
// says: Info-ZIP records a pipe's mode for what it read from standard input. A device, pipe or
// socket with no data has nothing to unpack and is passed over.
TEST_F(ZipExtract, WritesSpecialEntriesThatCarryDataAsFiles) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::string data;
  };
  const Case cases[] = {
      {"a pipe with data", 010600, "hello"},
      {"a character device with data", 020644, "bytes"},
      {"an empty pipe", 010600, ""},
      {"an empty socket", 0140755, ""},
  };
  for (const auto& [name, mode, data] : cases) {
    RawZip zip;
    zip.entry("game.exe", "#!/bin/sh\n").entry("special", data, mode);
    testing::write_file(archive_path(), zip.finish());
    fs::remove_all(dest());
    const auto extracted = extract_file(archive_path());
    ASSERT_TRUE(extracted) << name << ": " << extracted.error();
    if (data.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "special"))) << name;
    } else {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dest() / "special"))) << name;
      EXPECT_EQ(read_file(dest() / "special"), data) << name;
      EXPECT_EQ(static_cast<unsigned>(fs::status(dest() / "special").permissions()) & 0700, mode & 0700) << name;
    }
  }
}

// When one link cannot be made, the links made before it go too: on a disk that folds case a
// link may pass the check as one of two names and lead out once the other fails, and the
// reader's folder is not always discarded. Here the destination already holds the third name.
TEST_F(ZipExtract, AFailedLinkTakesTheLinksMadeBeforeIt) {
  fs::create_directories(dest());
  testing::write_file(dest() / "c", "there before");
  ZipBuilder builder;
  builder.file("x.txt", "x").link("a", "x.txt").link("b", ".").link("c", "x.txt");
  const auto extracted = extract(builder);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "i/o error");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "a")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "b")));
  EXPECT_EQ(read_file(dest() / "c"), "there before");
}

// A file that was in the destination before is no fault of the archive's.
TEST_F(ZipExtract, AFileAlreadyThereIsNotBlamedOnTheArchive) {
  fs::create_directories(dest() / "Engine");
  testing::write_file(dest() / "Engine/game.exe", "old");
  ZipBuilder builder;
  builder.file("Engine/readme.txt", "new").file("Engine/game.exe", "new");
  const auto extracted = extract(builder);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "The folder to unpack into already holds a file that the package names");
  EXPECT_EQ(read_file(dest() / "Engine/game.exe"), "old");
}

// Names of 16 bytes that share one value of the standard library's string hash (libstdc++'s,
// whose seed is fixed): it mixes each 8-byte word in a way that can be undone, so for any first
// word there is a second that brings the state to one chosen value.
std::vector<std::string> names_sharing_one_hash(std::size_t count) {
  constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ull;
  constexpr std::uint64_t seed = 0xc70f6907ull;
  std::uint64_t inverse = mul;  // each step of Newton's iteration doubles the bits that are right
  for (int i = 0; i < 6; ++i) inverse *= 2 - mul * inverse;
  const auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
  const auto mix = [&](std::uint64_t word) { return shift_mix(word * mul) * mul; };
  const auto unmix = [&](std::uint64_t mixed) { return shift_mix(mixed * inverse) * inverse; };
  const std::uint64_t start = seed ^ (16 * mul);
  const std::uint64_t chosen = 0x0123456789abcdefull;  // the state after both words
  std::vector<std::string> names;
  for (std::uint64_t n = 0; names.size() < count; ++n) {
    char first[9];
    std::snprintf(first, sizeof first, "%08llx", static_cast<unsigned long long>(n));
    std::uint64_t first_word = 0;
    std::memcpy(&first_word, first, 8);
    const std::uint64_t second_word = unmix(((start ^ mix(first_word)) * mul) ^ (chosen * inverse));
    std::string name(first, 8);
    name.append(reinterpret_cast<const char*>(&second_word), 8);
    if (name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos) names.push_back(std::move(name));
  }
  return names;
}

// The processor time that planning the archive takes, the least of a few tries.
double planning_seconds(const std::string& bytes) {
  double least = 1e9;
  for (int i = 0; i < 3; ++i) {
    const MemoryZipSource source(bytes);
    timespec start{}, end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    auto directory = ZipDirectory::read(source);
    if (!directory) ADD_FAILURE() << directory.error();
    if (directory) {
      auto plan = plan_extraction(*directory, source);
      if (!plan) ADD_FAILURE() << plan.error();
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    least = std::min(
        least, static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9);
  }
  return least;
}

// What the link check costs follows the plan's size, not the names: 30,000 files whose names
// share one hash value, and a link, plan in about the time of the same archive with ordinary
// names.
TEST(ZipPlan, TheLinkCheckCostsTheSameWhateverTheNames) {
  constexpr std::size_t files = 30'000;
  const std::vector<std::string> crafted = names_sharing_one_hash(files);
  ASSERT_EQ(std::hash<std::string_view>{}(crafted[0]), std::hash<std::string_view>{}(crafted[1]))
      << "this standard library hashes strings otherwise; the names share no value";
  const auto archive = [](const std::vector<std::string>& names) {
    RawZip zip;
    for (const auto& name : names) zip.entry(name, "");
    zip.central("link", "x", zip.local("link", "x"), {}, 0120777);
    return zip.finish();
  };
  std::vector<std::string> ordinary;
  for (std::size_t i = 0; i < files; ++i) {
    char name[17];
    std::snprintf(name, sizeof name, "file%012zu", i);
    ordinary.emplace_back(name);
  }
  const double with_ordinary = planning_seconds(archive(ordinary));
  const double with_crafted = planning_seconds(archive(crafted));
  EXPECT_LT(with_crafted, 4 * with_ordinary + 0.01)
      << with_crafted << " s of processor time against " << with_ordinary << " s with ordinary names";
}

// Link targets are held while the plan is checked; what they may take in all is bounded far
// above what any package needs, so 20,000 links of 4,000 bytes each (deflated to a few bytes)
// are refused before their targets fill the memory. Within the bound, links unpack. What
// unpacking costs besides the targets (and what a sanitizer adds) is measured on the same
// links with short targets.
TEST_F(ZipExtract, LinkTargetsTakeBoundedMemory) {
  const auto measure = [&](std::size_t links, std::size_t target_size) {
    RawZip zip;
    zip.deflate();
    for (std::size_t i = 0; i < links; ++i) {
      const std::string path = "links/l" + std::to_string(i);
      const std::string target = std::string(target_size - 7, 'a') + std::to_string(1'000'000 + i);
      zip.central(path, target, zip.local(path, target), {}, 0120777);
    }
    testing::write_file(archive_path(), zip.finish());
    fs::remove_all(dest());
    return measure_in_child([&] { return extract_file(archive_path()); });
  };
  const Measured short_targets = measure(20'000, 16);
  ASSERT_TRUE(short_targets.extracted) << short_targets.extracted.error();
  struct Case {
    const char* name;
    std::size_t links;
    std::string error;  // none when it unpacks
  };
  const Case cases[] = {
      {"20,000 targets of 4,000 bytes", 20'000, "invalid Zip archive: The symlinks' targets take more than 16 MiB"},
      {"2,000 targets of 4,000 bytes", 2'000, ""},
  };
  for (const auto& [name, links, error] : cases) {
    const auto [extracted, peak_growth] = measure(links, 4'000);
    if (!memory_is_shadowed) {
      EXPECT_LT(peak_growth, short_targets.peak_growth + (std::uint64_t{32} << 20))
          << name << " against " << short_targets.peak_growth << " bytes with short targets";
    }
    if (error.empty()) {
      ASSERT_TRUE(extracted) << name << ": " << extracted.error();
      EXPECT_EQ(fs::read_symlink(dest() / "links/l7"), std::string(3'993, 'a') + "1000007") << name;
    } else {
      ASSERT_FALSE(extracted) << name;
      EXPECT_EQ(extracted.error(), error) << name;
    }
  }
}

TEST(ZipOpen, FailsWithTheSystemText) {
  TempHome home;
  const auto archive = ZipArchive::open(home.root() / "missing.zip");
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "No such file or directory (os error 2)");
}

// A deflated entry that declares the largest size there is ends where its stream ends.
TEST(ZipEntryReader, EndsAStreamThatDeclaresTheLargestSize) {
  TempHome home;
  ZipBuilder().file("a.bin", std::string(10'000, 'a')).write(home.root() / "a.zip");
  const std::string bytes = read_file(home.root() / "a.zip");
  const MemoryZipSource source(bytes);
  auto directory = ZipDirectory::read(source);
  ASSERT_TRUE(directory) << directory.error();
  ZipRecord record = directory->records().front();
  record.uncompressed_size = UINT64_MAX;
  ZipEntryReader reader(source);
  std::uint64_t yielded = 0;
  const auto read = reader.read(record, [&](std::span<const char> part) -> Result<void> {
    yielded += part.size();
    return {};
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid Zip archive: Entry is smaller than its declared size");
  EXPECT_EQ(yielded, 10'000u);
}

}  // namespace
}  // namespace talvenor::platform

#pragma once

// The directory of a ZIP archive: its end record (ZIP64 included) and the central directory,
// read once and checked, giving every entry's name, sizes, checksum, method and where its
// local header lies. Nothing here looks at an entry's data, but no two entries may share any
// of it: one compressed stream written out under many names would fill a disk from a few
// kilobytes of archive.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/zip/texts.hpp"

namespace talvenor::platform {

// What an archive is read from: a file (by pread) or, for the fuzzer, bytes in memory. Reads
// are at absolute positions, so several threads can share one source.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `into` from `offset`; a read past the end or a failed read is "i/o error".
  virtual Result<void> read_at(std::uint64_t offset, std::span<char> into) const = 0;
};

class MemoryZipSource final : public ZipSource {
 public:
  explicit MemoryZipSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<void> read_at(std::uint64_t offset, std::span<char> into) const override;

 private:
  std::string_view bytes_;
};

// One entry of the central directory. The names point into the directory that holds them.
struct ZipRecord {
  std::string_view stored_name;  // the name's bytes as the central directory holds them
  std::string_view name;         // UTF-8 where the archive gives it (flag or Unicode path field)
  std::uint16_t made_by = 0;     // the high byte is the host system (3: Unix)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  // Where the next entry (or the central directory) begins: the entry's data must end there.
  std::uint64_t data_limit = UINT64_MAX;
  std::uint32_t external_attributes = 0;

  bool is_encrypted() const { return (flags & 0x0041) != 0; }  // traditional or strong encryption
  bool from_unix() const { return (made_by >> 8) == 3; }
  bool from_dos() const { return (made_by >> 8) == 0; }
  std::uint32_t unix_mode() const { return from_unix() ? external_attributes >> 16 : 0; }
};

class ZipDirectory {
 public:
  // Reads and checks the end record and every central directory entry, up to the directory's
  // end whatever count the end record gives (writers that know no ZIP64 let it wrap). Fails
  // with "invalid Zip archive: {}" for a damaged or foreign file or for entries that overlap,
  // "unsupported Zip archive: {}" for a multi-disk one and "i/o error" when the source cannot
  // be read.
  static Result<ZipDirectory> read(const ZipSource& source);

  const std::vector<ZipRecord>& records() const { return records_; }

  ZipDirectory(ZipDirectory&&) noexcept = default;
  ZipDirectory& operator=(ZipDirectory&&) noexcept = default;
  ZipDirectory(const ZipDirectory&) = delete;
  ZipDirectory& operator=(const ZipDirectory&) = delete;
  ~ZipDirectory() = default;

 private:
  ZipDirectory() = default;
  std::string_view keep(std::string_view name);

  // The names, which the records point into, in blocks that never move: the directory itself
  // is read a piece at a time, so that what it costs follows what it holds, not what its end
  // record claims.
  std::vector<std::unique_ptr<char[]>> name_blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
  std::vector<ZipRecord> records_;
};

// Little-endian fields of the archive's records.
inline std::uint16_t zip_u16(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t zip_u32(const char* at) {
  return zip_u16(at) | (static_cast<std::uint32_t>(zip_u16(at + 2)) << 16);
}
inline std::uint64_t zip_u64(const char* at) {
  return zip_u32(at) | (static_cast<std::uint64_t>(zip_u32(at + 4)) << 32);
}

}  // namespace talvenor::platform

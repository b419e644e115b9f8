#pragma once

// The bytes of one ZIP entry: its local header checked against the central directory, then its
// data, stored or deflated, checked against the declared size and checksum while it is handed
// on in order. An entry never yields more bytes than the directory declares.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "platform/zip/directory.hpp"

struct libdeflate_decompressor;
struct z_stream_s;

namespace talvenor::platform {

inline constexpr std::uint16_t zip_stored = 0;
inline constexpr std::uint16_t zip_deflated = 8;

// Receives the entry's bytes in order; its failure ends the read with its text.
using ZipSink = std::function<Result<void>(std::span<const char>)>;

// One per thread: it keeps its buffers and decompressors from entry to entry.
class ZipEntryReader {
 public:
  explicit ZipEntryReader(const ZipSource& source);
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  Result<void> read(const ZipRecord& record, const ZipSink& sink);

 private:
  struct Located {
    std::uint64_t data_offset = 0;
    std::span<const char> data;  // the whole data when it came with the header, else empty
  };
  Result<Located> locate(const ZipRecord& record, bool with_data);
  Result<void> read_whole(const ZipRecord& record, std::span<const char> data, const ZipSink& sink);
  Result<void> stream_stored(const ZipRecord& record, std::uint64_t offset, const ZipSink& sink);
  Result<void> stream_deflated(const ZipRecord& record, std::uint64_t offset, const ZipSink& sink);
  Result<z_stream_s*> inflater();

  const ZipSource& source_;
  std::vector<char> input_;
  std::vector<char> output_;
  libdeflate_decompressor* decompressor_ = nullptr;
  z_stream_s* inflater_ = nullptr;
};

}  // namespace talvenor::platform

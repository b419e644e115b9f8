/*
 * Reads one entry's bytes from a shared source and hands them to a sink, after checking its
 * encryption flags, method, sizes, checksum and that its local header matches the central
 * directory record. read picks one of two paths. Entries whose sizes are both at most 4 MiB are
 * read and decompressed whole with libdeflate. Larger ones stream in 256 KiB pieces, copied for
 * stored entries and inflated with zlib for deflated ones. The buffers, the libdeflate
 * decompressor and the zlib stream live on the reader and are reused from entry to entry, so calls
 * on one reader must not overlap.
 */
#include "platform/zip/entry_reader.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string_view>

namespace talvenor::platform {

namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t local_size = 30;
// Room for the local header's extra fields, read with the header so that one read is enough.
constexpr std::size_t extra_room = 256;
// Entries up to this size are read and decompressed whole, in one call; larger ones stream.
constexpr std::uint64_t whole_limit = 4 << 20;
constexpr std::size_t stream_input = 256 << 10;
constexpr std::size_t stream_output = 256 << 10;

const std::string larger_than_declared = "Entry is larger than its declared size";
const std::string smaller_than_declared = "Entry is smaller than its declared size";
const std::string bad_checksum = "Invalid checksum";
const std::string bad_deflate = "Invalid deflate stream";

// On the streaming paths every chunk has already gone to the sink before this runs, so a failed
// checksum there comes after the entry's bytes were handed on.
Result<void> check_crc(const ZipRecord& record, std::uint32_t crc) {
  if (crc != record.crc32) return fail(zip_invalid(bad_checksum));
  return {};
}

}  // namespace

ZipEntryReader::ZipEntryReader(const ZipSource& source) : source_(source) {}

// Each resource is made by the first entry that needs it, so either may still be null. inflater_
// was made with new and set up by inflateInit2, hence inflateEnd before delete.
ZipEntryReader::~ZipEntryReader() {
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
  if (inflater_ != nullptr) {
    inflateEnd(inflater_);
    delete inflater_;
  }
}

// Reads the local header (and, when asked, the data right behind it in the same read) and
// checks that it names the entry the central directory describes.
Result<ZipEntryReader::Located> ZipEntryReader::locate(const ZipRecord& record, bool with_data) {
  const std::uint64_t size = source_.size();
  const std::uint64_t offset = record.local_header_offset;
  if (offset > size || size - offset < local_size) return fail(zip_invalid("Invalid local file header"));
  // The header, the name, a guess of 256 bytes for the extra fields and, for a whole read, the
  // data. For a 10-byte name and 1,000 compressed bytes that is 30 + 10 + 256 + 1000 = 1296 bytes
  // in one read, capped at what is left of the file.
  const std::uint64_t wanted =
      local_size + record.stored_name.size() + extra_room + (with_data ? record.compressed_size : 0);
  const auto first = static_cast<std::size_t>(std::min(wanted, size - offset));
  // input_ only grows, so it keeps the size of the largest entry read so far.
  if (input_.size() < first) input_.resize(first);
  if (auto read = source_.read_at(offset, std::span(input_.data(), first)); !read) return fail(read.error());

  const char* header = input_.data();
  if (zip_u32(header) != local_signature) return fail(zip_invalid("Invalid local file header"));
  const std::size_t name_size = zip_u16(header + 26);
  const std::size_t extra_size = zip_u16(header + 28);
  // The name comes from the central directory; a local header that says otherwise would put
  // the bytes under a name nobody checked.
  if (name_size != record.stored_name.size() || first < local_size + name_size ||
      std::string_view(header + local_size, name_size) != record.stored_name) {
    return fail(zip_invalid("The local file header names another file than the central directory"));
  }
  Located located;
  // The local extra length can differ from the central one, so the data's position can only be
  // known from this header.
  located.data_offset = offset + local_size + name_size + extra_size;
  if (located.data_offset > size || size - located.data_offset < record.compressed_size) {
    return fail(zip_invalid("Entry data lies outside the archive"));
  }
  // data_limit is where the next entry or the central directory begins. Now that the local extra
  // length is known, this finishes the overlap check begun while reading the directory.
  if (located.data_offset > record.data_limit || record.data_limit - located.data_offset < record.compressed_size) {
    return fail(zip_invalid(zip_overlapping_entries));
  }
  if (with_data) {
    const std::size_t start = local_size + name_size + extra_size;
    const auto length = static_cast<std::size_t>(record.compressed_size);
    // With a 400-byte local extra field, start is 30 + 10 + 400 = 440 and 1296 < 440 + 1000. The
    // data is then read again over the front of input_, since the header is no longer needed.
    if (first < start + length) {  // the extra fields were longer than the room left for them
      if (input_.size() < length) input_.resize(length);
      if (auto read = source_.read_at(located.data_offset, std::span(input_.data(), length)); !read) {
        return fail(read.error());
      }
      located.data = std::span<const char>(input_.data(), length);
    } else {
      located.data = std::span<const char>(input_.data() + start, length);
    }
  }
  return located;
}

Result<void> ZipEntryReader::read(const ZipRecord& record, const ZipSink& sink) {
  // Checked before anything is read, so encrypted or unknown entries cost no i/o.
  if (record.is_encrypted()) return fail(zip_unsupported(zip_password_required));
  if (record.method != zip_stored && record.method != zip_deflated) {
    return fail(zip_unsupported(zip_method_not_supported));
  }
  // A stored entry's data is its content, so the two sizes must agree; the text tells which way
  // they differ.
  if (record.method == zip_stored && record.compressed_size != record.uncompressed_size) {
    return fail(
        zip_invalid(record.compressed_size > record.uncompressed_size ? larger_than_declared : smaller_than_declared));
  }
  // Both sizes must be small: the compressed one bounds the read and the uncompressed one the
  // output buffer.
  const bool whole = record.compressed_size <= whole_limit && record.uncompressed_size <= whole_limit;
  auto located = locate(record, whole);
  if (!located) return fail(located.error());
  if (whole) return read_whole(record, located->data, sink);
  if (record.method == zip_stored) return stream_stored(record, located->data_offset, sink);
  return stream_deflated(record, located->data_offset, sink);
}

Result<void> ZipEntryReader::read_whole(const ZipRecord& record, std::span<const char> data, const ZipSink& sink) {
  if (record.method == zip_stored) {
    if (auto crc = check_crc(record, libdeflate_crc32(0, data.data(), data.size())); !crc) return crc;
    return sink(data);
  }
  // Made once and reused; a failed allocation is reported as an i/o error.
  if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
  if (decompressor_ == nullptr) return fail(zip_io_error());
  const auto expected = static_cast<std::size_t>(record.uncompressed_size);
  // One byte of room beyond the declared size tells a stream that goes on from one that ends.
  if (output_.size() < expected + 1) output_.resize(expected + 1);
  std::size_t produced = 0;
  const auto status = libdeflate_deflate_decompress_ex(decompressor_, data.data(), data.size(), output_.data(),
                                                       expected + 1, nullptr, &produced);
  if (status == LIBDEFLATE_INSUFFICIENT_SPACE || (status == LIBDEFLATE_SUCCESS && produced > expected)) {
    return fail(zip_invalid(larger_than_declared));
  }
  if (status != LIBDEFLATE_SUCCESS) return fail(zip_invalid(bad_deflate));
  // The stream ended cleanly but short of the declared size.
  if (produced < expected) return fail(zip_invalid(smaller_than_declared));
  const std::span<const char> bytes(output_.data(), expected);
  if (auto crc = check_crc(record, libdeflate_crc32(0, bytes.data(), bytes.size())); !crc) return crc;
  return sink(bytes);
}

Result<void> ZipEntryReader::stream_stored(const ZipRecord& record, std::uint64_t offset, const ZipSink& sink) {
  // Stored data passes straight from source to sink through input_, one piece of at most 256 KiB
  // at a time, with the checksum kept running across pieces.
  if (input_.size() < stream_output) input_.resize(stream_output);
  std::uint32_t crc = 0;
  for (std::uint64_t left = record.compressed_size; left > 0;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, stream_output));
    const std::span<char> chunk(input_.data(), length);
    if (auto read = source_.read_at(offset, chunk); !read) return fail(read.error());
    crc = libdeflate_crc32(crc, chunk.data(), chunk.size());
    if (auto sunk = sink(chunk); !sunk) return sunk;
    offset += length;
    left -= length;
  }
  return check_crc(record, crc);
}

// A reused stream is reset so that nothing of the previous entry carries over.
Result<z_stream_s*> ZipEntryReader::inflater() {
  if (inflater_ != nullptr) {
    if (inflateReset(inflater_) != Z_OK) return fail(zip_io_error());
    return inflater_;
  }
  auto* stream = new z_stream{};
  if (inflateInit2(stream, -MAX_WBITS) != Z_OK) {  // raw deflate: ZIP entries carry no zlib header
    delete stream;
    return fail(zip_io_error());
  }
  inflater_ = stream;
  return inflater_;
}

Result<void> ZipEntryReader::stream_deflated(const ZipRecord& record, std::uint64_t offset, const ZipSink& sink) {
  auto stream = inflater();
  if (!stream) return fail(stream.error());
  z_stream& z = **stream;
  if (input_.size() < stream_input) input_.resize(stream_input);
  if (output_.size() < stream_output) output_.resize(stream_output);

  std::uint64_t input_left = record.compressed_size;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  // Forces the first pass of the loop to read input before inflating.
  z.avail_in = 0;
  for (;;) {
    if (z.avail_in == 0 && input_left > 0) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(input_left, stream_input));
      if (auto read = source_.read_at(offset, std::span(input_.data(), length)); !read) return fail(read.error());
      offset += length;
      input_left -= length;
      z.next_in = reinterpret_cast<Bytef*>(input_.data());
      z.avail_in = static_cast<uInt>(length);
    }
    // Never more room than the declared size leaves, plus one byte to see a stream that goes on
    // (and never none: a declared size of 2^64 - 1 must not make it wrap).
    const std::uint64_t left = record.uncompressed_size - produced;
    // For a declared size of 100 with nothing produced yet, room is 101; any byte past 100 is
    // caught just below.
    const std::uint64_t room = left < stream_output ? left + 1 : stream_output;
    z.next_out = reinterpret_cast<Bytef*>(output_.data());
    z.avail_out = static_cast<uInt>(room);
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = room - z.avail_out;
    if (status == Z_MEM_ERROR) return fail(zip_io_error());
    // No progress, with all input consumed and none left to read, means the stream stopped before
    // its end marker.
    const bool cut_short = status == Z_BUF_ERROR && z.avail_in == 0 && input_left == 0;
    if (cut_short || (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)) {
      return fail(zip_invalid(bad_deflate));
    }
    // Only the one spare byte of room can make this true, and it means the stream went past its
    // declared size.
    if (got > record.uncompressed_size - produced) return fail(zip_invalid(larger_than_declared));
    if (got > 0) {
      crc = libdeflate_crc32(crc, output_.data(), got);
      if (auto sunk = sink(std::span<const char>(output_.data(), got)); !sunk) return sunk;
      produced += got;
    }
    if (status == Z_STREAM_END) break;
  }
  // The end marker came before the declared size was reached.
  if (produced < record.uncompressed_size) return fail(zip_invalid(smaller_than_declared));
  return check_crc(record, crc);
}

}  // namespace talvenor::platform

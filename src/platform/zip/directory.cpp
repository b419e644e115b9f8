#include "platform/zip/directory.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace talvenor::platform {

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;

constexpr std::size_t end_size = 22;
constexpr std::size_t max_comment = 65535;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t central_size = 46;
constexpr std::size_t local_size = 30;
constexpr std::size_t window_size = 1 << 20;
constexpr std::size_t name_block = 64 << 10;

constexpr std::uint16_t zip64_field = 0x0001;
constexpr std::uint16_t unicode_path_field = 0x7075;

constexpr std::uint32_t saturated32 = 0xFFFFFFFF;

constexpr std::string_view invalid_header = "Invalid central directory header";

constexpr std::uint16_t saturated16 = 0xFFFF;

struct End {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

// The disk fields as well as the counts, size and offset: the classic record's, or the ZIP64
// record's where a classic field could not hold its value.
struct EndFields {
  std::uint64_t disk = 0;
  std::uint64_t directory_disk = 0;
  std::uint64_t disk_entries = 0;
  End end;
};

// The end record sits in the last 22 bytes plus up to 65,535 bytes of comment. A comment may
// itself hold the signature, so the record whose comment ends exactly at the end of the file
// wins; failing that, the last one whose comment fits (some tools append bytes after it).
std::optional<std::size_t> find_end(std::string_view tail) {
  std::optional<std::size_t> fitting;
  for (std::size_t at = tail.size() - end_size + 1; at-- > 0;) {
    if (zip_u32(tail.data() + at) != end_signature) continue;
    const std::size_t comment = zip_u16(tail.data() + at + 20);
    if (at + end_size + comment == tail.size()) return at;
    if (!fitting && at + end_size + comment <= tail.size()) fitting = at;
  }
  return fitting;
}

bool all_on_one_disk(const EndFields& fields) {
  return fields.disk == 0 && fields.directory_disk == 0 && fields.disk_entries == fields.end.entries;
}

std::string invalid_zip64_end() { return zip_invalid("Invalid ZIP64 end of central directory"); }

// The ZIP64 end record that the locator in front of the classic end record points to; none
// when there is no locator, or when what looks like one points to no such record before it
// (the bytes there are then the directory's own). A locator or a record that names another
// disk is a multi-disk archive, whatever the classic record says.
Result<std::optional<EndFields>> read_zip64_end(const ZipSource& source, std::uint64_t end_offset) {
  if (end_offset < zip64_locator_size) return std::nullopt;
  const std::uint64_t locator_offset = end_offset - zip64_locator_size;
  char locator[zip64_locator_size];
  if (auto read = source.read_at(locator_offset, locator); !read) return fail(read.error());
  if (zip_u32(locator) != zip64_locator_signature) return std::nullopt;
  const std::uint32_t end_disk = zip_u32(locator + 4);
  const std::uint64_t offset = zip_u64(locator + 8);
  const std::uint32_t disks = zip_u32(locator + 16);
  if (offset > locator_offset || locator_offset - offset < zip64_end_size) return std::nullopt;
  char record[zip64_end_size];
  if (auto read = source.read_at(offset, record); !read) return fail(read.error());
  if (zip_u32(record) != zip64_end_signature) return std::nullopt;
  EndFields fields{zip_u32(record + 16), zip_u32(record + 20), zip_u64(record + 24),
                   End{zip_u64(record + 32), zip_u64(record + 40), zip_u64(record + 48)}};
  if (end_disk != 0 || disks > 1 || !all_on_one_disk(fields)) return fail(zip_unsupported(zip_multi_disk));
  return fields;
}

// A writer that needs ZIP64 saturates the classic fields that cannot hold their values (some
// streaming writers saturate every one, the disk numbers too) and gives the true ones in the
// ZIP64 record; only then is there a locator to look for. A classic record without one is read
// as it stands: the bytes in front of it are the last directory record's, which may look like
// anything.
Result<End> read_end(const ZipSource& source) {
  const std::uint64_t size = source.size();
  if (size < end_size) return fail(zip_invalid("Could not find the end of the central directory"));
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + max_comment));
  std::string tail(tail_size, '\0');
  if (auto read = source.read_at(size - tail_size, tail); !read) return fail(read.error());
  const auto at = find_end(tail);
  if (!at) return fail(zip_invalid("Could not find the end of the central directory"));
  const char* record = tail.data() + *at;
  const std::uint64_t end_offset = size - tail_size + *at;

  const std::uint16_t disk = zip_u16(record + 4);
  const std::uint16_t directory_disk = zip_u16(record + 6);
  const std::uint16_t disk_entries = zip_u16(record + 8);
  const std::uint16_t entries = zip_u16(record + 10);
  const std::uint32_t directory_size = zip_u32(record + 12);
  const std::uint32_t directory_offset = zip_u32(record + 16);
  EndFields fields{disk, directory_disk, disk_entries, End{entries, directory_size, directory_offset}};
  const bool disks_saturated = disk == saturated16 || directory_disk == saturated16;
  if (disks_saturated || disk_entries == saturated16 || entries == saturated16 || directory_size == saturated32 ||
      directory_offset == saturated32) {
    auto zip64 = read_zip64_end(source, end_offset);
    if (!zip64) return fail(zip64.error());
    if (*zip64) {
      const EndFields& wide = **zip64;
      if (disk == saturated16) fields.disk = wide.disk;
      if (directory_disk == saturated16) fields.directory_disk = wide.directory_disk;
      if (disk_entries == saturated16) fields.disk_entries = wide.disk_entries;
      if (entries == saturated16) fields.end.entries = wide.end.entries;
      if (directory_size == saturated32) fields.end.directory_size = wide.end.directory_size;
      if (directory_offset == saturated32) fields.end.directory_offset = wide.end.directory_offset;
    } else if (disks_saturated) {
      // Without the record that would give them, saturated disk numbers name no disk at all.
      return fail(invalid_zip64_end());
    }
  }
  if (!all_on_one_disk(fields)) return fail(zip_unsupported(zip_multi_disk));
  const End end = fields.end;

  if (end.directory_offset > size || end.directory_size > size - end.directory_offset) {
    return fail(zip_invalid("The central directory lies outside the archive"));
  }
  if (end.entries > end.directory_size / central_size) {
    return fail(zip_invalid("The central directory is too small for its entries"));
  }
  return end;
}

// The sizes and offset that do not fit 32 bits are in the ZIP64 field, in this order.
Result<void> apply_zip64(ZipRecord& record, std::string_view data) {
  std::size_t at = 0;
  for (std::uint64_t* value : {&record.uncompressed_size, &record.compressed_size, &record.local_header_offset}) {
    if (*value != saturated32) continue;
    if (data.size() - at < 8) return fail(zip_invalid("Invalid ZIP64 extra field"));
    *value = zip_u64(data.data() + at);
    at += 8;
  }
  return {};
}

// Info-ZIP's Unicode path field counts only while it names the same stored name.
void apply_unicode_path(ZipRecord& record, std::string_view data) {
  if (data.size() < 5 || data[0] != 1) return;
  const auto crc = libdeflate_crc32(0, record.stored_name.data(), record.stored_name.size());
  if (zip_u32(data.data() + 1) == crc) record.name = data.substr(5);
}

Result<void> read_extra(ZipRecord& record, std::string_view extra) {
  while (extra.size() >= 4) {
    const std::uint16_t id = zip_u16(extra.data());
    const std::size_t length = zip_u16(extra.data() + 2);
    if (extra.size() - 4 < length) break;  // a damaged tail of the extra data is not ours to judge
    const std::string_view data = extra.substr(4, length);
    if (id == zip64_field) {
      if (auto applied = apply_zip64(record, data); !applied) return applied;
    } else if (id == unicode_path_field) {
      apply_unicode_path(record, data);
    }
    extra.remove_prefix(4 + length);
  }
  return {};
}

// The central directory, read forward a window at a time. A record (46 bytes and three fields
// of at most 65,535 each) always fits in one window.
class DirectoryWindow {
 public:
  DirectoryWindow(const ZipSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), size_(size) {}

  std::uint64_t left() const { return size_ - read_ + (end_ - at_); }

  // The next `length` bytes of the directory, which stay valid until the next call.
  Result<std::string_view> peek(std::size_t length) {
    if (length > left()) return fail(zip_invalid(invalid_header));
    if (end_ - at_ < length) {
      if (buffer_.empty()) buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_, window_size)));
      std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
      const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, size_ - read_));
      if (auto read = source_.read_at(offset_ + read_, std::span(buffer_.data() + end_, more)); !read) {
        return fail(read.error());
      }
      read_ += more;
      end_ += more;
    }
    return std::string_view(buffer_.data() + at_, length);
  }

  void consume(std::size_t length) { at_ += length; }

 private:
  const ZipSource& source_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;  // how much of the directory has come into the buffer
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// A writer whose directory size field was as wrong as its count would leave records behind
// the directory's end; they would be dropped without a word.
Result<void> check_nothing_beyond(const ZipSource& source, const End& end) {
  const std::uint64_t after = end.directory_offset + end.directory_size;
  if (source.size() - after < 4) return {};
  char signature[4];
  if (auto read = source.read_at(after, signature); !read) return fail(read.error());
  if (zip_u32(signature) == central_signature) {
    return fail(zip_invalid("The central directory goes on beyond its declared size"));
  }
  return {};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Each entry takes at least its local header, its name and its compressed data, from its
// offset on; no two of these spans, nor one and the central directory, may overlap. The
// local header's extra fields are not known here: each entry's data must end before the next
// span begins, which the entry reader checks once it has read the header.
Result<void> keep_apart(std::vector<ZipRecord>& records, const End& end, std::uint64_t size) {
  struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    ZipRecord* record = nullptr;  // none for the central directory
  };
  std::vector<Span> spans;
  spans.reserve(records.size() + 1);
  for (auto& record : records) {
    const std::uint64_t header_end = saturating_add(record.local_header_offset, local_size + record.stored_name.size());
    spans.push_back({record.local_header_offset, saturating_add(header_end, record.compressed_size), &record});
  }
  spans.push_back({end.directory_offset, end.directory_offset + end.directory_size, nullptr});
  std::ranges::sort(spans, {}, &Span::start);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].start < spans[i - 1].end) return fail(zip_invalid(zip_overlapping_entries));
    if (spans[i].record != nullptr) spans[i].record->data_limit = i + 1 < spans.size() ? spans[i + 1].start : size;
  }
  return {};
}

}  // namespace

Result<void> MemoryZipSource::read_at(std::uint64_t offset, std::span<char> into) const {
  if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return fail(zip_io_error());
  if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
  return {};
}

std::string_view ZipDirectory::keep(std::string_view name) {
  if (name.empty()) return {};
  if (block_size_ - block_used_ < name.size()) {
    block_size_ = std::max(name_block, name.size());
    name_blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  char* at = name_blocks_.back().get() + block_used_;
  std::memcpy(at, name.data(), name.size());
  block_used_ += name.size();
  return {at, name.size()};
}

Result<ZipDirectory> ZipDirectory::read(const ZipSource& source) {
  auto end = read_end(source);
  if (!end) return fail(end.error());

  ZipDirectory directory;
  directory.records_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end->entries, 1 << 16)));
  DirectoryWindow window(source, end->directory_offset, end->directory_size);
  while (window.left() > 0) {
    auto fixed = window.peek(central_size);
    if (!fixed) return fail(fixed.error());
    const char* header = fixed->data();
    if (zip_u32(header) != central_signature) return fail(zip_invalid(invalid_header));
    const std::size_t name_size = zip_u16(header + 28);
    const std::size_t extra_size = zip_u16(header + 30);
    const std::size_t comment_size = zip_u16(header + 32);
    auto whole = window.peek(central_size + name_size + extra_size + comment_size);
    if (!whole) return fail(whole.error());
    header = whole->data();
    ZipRecord record;
    record.made_by = zip_u16(header + 4);
    record.flags = zip_u16(header + 8);
    record.method = zip_u16(header + 10);
    record.crc32 = zip_u32(header + 16);
    record.compressed_size = zip_u32(header + 20);
    record.uncompressed_size = zip_u32(header + 24);
    record.external_attributes = zip_u32(header + 38);
    record.local_header_offset = zip_u32(header + 42);
    record.stored_name = directory.keep(whole->substr(central_size, name_size));
    record.name = record.stored_name;
    if (auto extra = read_extra(record, whole->substr(central_size + name_size, extra_size)); !extra) {
      return fail(extra.error());
    }
    if (record.name.data() != record.stored_name.data()) record.name = directory.keep(record.name);
    directory.records_.push_back(record);
    window.consume(whole->size());
  }
  if (directory.records_.size() < end->entries) {
    return fail(zip_invalid("The central directory is too small for its entries"));
  }
  if (auto beyond = check_nothing_beyond(source, *end); !beyond) return fail(beyond.error());
  if (auto apart = keep_apart(directory.records_, *end, source.size()); !apart) return fail(apart.error());
  return directory;
}

}  // namespace talvenor::platform

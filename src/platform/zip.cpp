#include "platform/zip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"

namespace talvenor::platform {
namespace fs = std::filesystem;

namespace {

std::string invalid(std::string_view reason) { return std::string(zip_invalid_prefix).append(reason); }
std::string unsupported(std::string_view reason) { return std::string(zip_unsupported_prefix).append(reason); }

// Refusals of the writer itself; our own checks come first, so these are a second line. The
// writer is given absolute paths below the canonical destination (a relative one would be
// resolved against the working folder, which every thread of the process shares), so entry
// names that are absolute are refused by `classify` instead of by the writer's flag.
constexpr int extract_flags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

// One libarchive reader over the shared descriptor. Reads go through pread with a position of
// the reader's own, so several readers can walk the same archive at once.
class Reader {
 public:
  Reader(int fd, std::int64_t file_size) : fd_(fd), size_(file_size), buffer_(max_block) {}
  ~Reader() {
    if (archive_ != nullptr) archive_read_free(archive_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<void> open() {
    archive_ = archive_read_new();
    if (archive_ == nullptr) return fail(std::string(zip_io_error_text));
    // The seekable reader trusts the central directory, as every ZIP tool does.
    archive_read_support_format_zip_seekable(archive_);
    archive_read_set_callback_data(archive_, this);
    archive_read_set_read_callback(archive_, &Reader::read);
    archive_read_set_seek_callback(archive_, &Reader::seek);
    archive_read_set_skip_callback(archive_, &Reader::skip);
    if (archive_read_open1(archive_) != ARCHIVE_OK) return fail(failure());
    return {};
  }

  archive* handle() const { return archive_; }

  // The text for a failed read call.
  std::string failure() const {
    if (io_failed_ || archive_errno(archive_) == ENOMEM) return std::string(zip_io_error_text);
    const char* message = archive_error_string(archive_);
    const std::string reason = message != nullptr ? message : "unknown error";
    if (reason.find("assphrase") != std::string::npos) return unsupported(zip_password_required);
    const bool is_unsupported = reason.starts_with("Unsupported") || reason.find("unsupported") != std::string::npos ||
                                reason.find("not supported") != std::string::npos;
    return is_unsupported ? unsupported(reason) : invalid(reason);
  }

 private:
  // Small reads right after a seek (the seekable reader jumps to every local header), growing
  // while the reads go on in sequence, so that skipping entries costs little and streaming
  // a large entry runs on large blocks.
  static constexpr std::size_t first_block = 16 * 1024;
  static constexpr std::size_t max_block = 512 * 1024;

  static la_ssize_t read(archive*, void* self, const void** data) {
    auto& reader = *static_cast<Reader*>(self);
    const std::size_t want = reader.next_block_;
    reader.next_block_ = std::min(max_block, reader.next_block_ * 2);
    for (;;) {
      const ssize_t got = ::pread(reader.fd_, reader.buffer_.data(), want, reader.offset_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        reader.io_failed_ = true;
        return -1;
      }
      reader.offset_ += got;
      *data = reader.buffer_.data();
      return got;
    }
  }

  static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& reader = *static_cast<Reader*>(self);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += reader.offset_;
    if (whence == SEEK_END) target += reader.size_;
    if (target < 0) return ARCHIVE_FATAL;
    reader.offset_ = target;
    reader.next_block_ = first_block;
    return target;
  }

  static la_int64_t skip(archive*, void* self, la_int64_t request) {
    auto& reader = *static_cast<Reader*>(self);
    const std::int64_t skipped =
        std::max<std::int64_t>(0, std::min<std::int64_t>(request, reader.size_ - reader.offset_));
    reader.offset_ += skipped;
    reader.next_block_ = first_block;
    return skipped;
  }

  int fd_;
  std::int64_t size_;
  std::int64_t offset_ = 0;
  std::vector<char> buffer_;
  std::size_t next_block_ = first_block;
  bool io_failed_ = false;
  archive* archive_ = nullptr;
};

// A disk writer with the secure-extraction flags. Made on the calling thread: creating one
// briefly changes the process's umask.
class Writer {
 public:
  Writer() : archive_(archive_write_disk_new()) {
    if (archive_ != nullptr) archive_write_disk_set_options(archive_, extract_flags);
  }
  ~Writer() {
    if (archive_ != nullptr) archive_write_free(archive_);
  }
  Writer(Writer&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  archive* handle() const { return archive_; }

  // Sets the permissions of the folders it made, which waits until no file is written below
  // them any more.
  Result<void> close() {
    if (archive_write_close(archive_) != ARCHIVE_OK) return fail(failure());
    return {};
  }

  // The text for a failed write call: an error of the system is an input/output failure; the
  // writer's own refusals name what was refused.
  std::string failure() const {
    const int code = archive_errno(archive_);
    if (code > 0 && code != EINVAL && code != EILSEQ) return std::string(zip_io_error_text);
    const char* message = archive_error_string(archive_);
    const std::string reason = message != nullptr ? message : "unknown error";
    if (reason.find("symlink") != std::string::npos) return invalid(zip_symlink_not_safe);
    if (reason.find("..") != std::string::npos || reason.find("bsolute") != std::string::npos) {
      return invalid(zip_invalid_file_path);
    }
    return invalid(reason);
  }

 private:
  archive* archive_;
};

enum class Kind { folder, file, link };

struct Entry {
  std::size_t index = 0;  // position in the archive
  Kind kind = Kind::file;
  std::string path;    // relative, normalised, "/"-separated, UTF-8 where the archive says so
  std::string target;  // links only
  std::uint64_t size = 0;
};

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Applies the components of `relative` to `base` (both lists of names); none when a ".."
// climbs above the start. "." and empty components are dropped.
std::optional<std::vector<std::string>> walk(std::vector<std::string> base, std::string_view relative) {
  for (auto& part : split(relative)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (base.empty()) return std::nullopt;
      base.pop_back();
    } else {
      base.push_back(std::move(part));
    }
  }
  return base;
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

const char* entry_path(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  return utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
}

// What the entry is and where it goes, or none for an entry that is skipped. No entry may
// leave the folder: its path must stay inside, and a link's target too, seen from the link.
Result<std::optional<Entry>> classify(archive_entry* raw, std::size_t index) {
  if (archive_entry_is_encrypted(raw)) return fail(unsupported(zip_password_required));
  const char* name = entry_path(raw);
  if (name == nullptr || name[0] == '/') return fail(invalid(zip_invalid_file_path));
  auto parts = walk({}, name);
  if (!parts) return fail(invalid(zip_invalid_file_path));

  Entry entry;
  entry.index = index;
  entry.path = join(*parts);
  entry.size =
      archive_entry_size_is_set(raw) ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(raw))) : 0;
  switch (archive_entry_filetype(raw)) {
    case AE_IFDIR:
      if (parts->empty()) return std::optional<Entry>{};  // the folder itself
      entry.kind = Kind::folder;
      break;
    case AE_IFREG:
      if (archive_entry_hardlink(raw) != nullptr) return std::optional<Entry>{};
      if (parts->empty()) return fail(invalid(zip_invalid_file_path));
      entry.kind = Kind::file;
      break;
    case AE_IFLNK: {
      if (parts->empty()) return fail(invalid(zip_invalid_file_path));
      const char* utf8 = archive_entry_symlink_utf8(raw);
      const char* target = utf8 != nullptr ? utf8 : archive_entry_symlink(raw);
      if (target == nullptr || target[0] == '\0' || target[0] == '/') return fail(invalid(zip_invalid_symlink_target));
      auto from = *parts;
      from.pop_back();
      if (!walk(std::move(from), target)) return fail(invalid(zip_invalid_symlink_target));
      entry.kind = Kind::link;
      entry.target = target;
      break;
    }
    default:
      return std::optional<Entry>{};  // devices, pipes, sockets: nothing a game needs
  }
  return std::optional<Entry>(std::move(entry));
}

// Reads every header once: the plan of the extraction, checked whole before anything is
// written.
Result<std::vector<Entry>> scan(int fd, std::int64_t size) {
  Reader reader(fd, size);
  if (auto opened = reader.open(); !opened) return fail(opened.error());
  std::vector<Entry> entries;
  for (std::size_t index = 0;; ++index) {
    archive_entry* raw = nullptr;
    const int status = archive_read_next_header(reader.handle(), &raw);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(reader.failure());
    auto entry = classify(raw, index);
    if (!entry) return fail(entry.error());
    if (*entry) entries.push_back(std::move(**entry));
  }
  // No entry may lie below a link: in archive order it would be written through it.
  std::set<std::string_view> links;
  for (const auto& entry : entries) {
    if (entry.kind == Kind::link) links.insert(entry.path);
  }
  if (!links.empty()) {
    for (const auto& entry : entries) {
      for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
           slash = entry.path.find('/', slash + 1)) {
        if (links.contains(std::string_view(entry.path).substr(0, slash))) return fail(invalid(zip_symlink_not_safe));
      }
    }
  }
  return entries;
}

Result<void> copy_data(const Reader& reader, const Writer& writer) {
  for (;;) {
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader.handle(), &block, &length, &offset);
    if (status == ARCHIVE_EOF) return {};
    // A warning here is a damaged entry (a CRC that does not match its data, say).
    if (status != ARCHIVE_OK) return fail(reader.failure());
    if (archive_write_data_block(writer.handle(), block, length, offset) < ARCHIVE_WARN) return fail(writer.failure());
  }
}

Result<void> write_entry(const Reader& reader, const Writer& writer, archive_entry* raw, const fs::path& base,
                         const Entry& entry) {
  archive_entry_copy_pathname(raw, (base / entry.path).c_str());
  if (archive_write_header(writer.handle(), raw) < ARCHIVE_WARN) return fail(writer.failure());
  if (entry.kind == Kind::file) {
    if (auto copied = copy_data(reader, writer); !copied) return copied;
  }
  if (archive_write_finish_entry(writer.handle()) < ARCHIVE_WARN) return fail(writer.failure());
  return {};
}

// The folder and file entries, shared out among the threads ahead of time, largest first to
// the least loaded thread. Each thread walks the archive once, in order, and skips the
// entries of the others without reading their data.
struct Work {
  fs::path base;                                  // canonical
  std::vector<std::vector<const Entry*>> shares;  // per thread, in archive order
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::optional<std::pair<std::size_t, std::string>> failure;  // the earliest entry's

  void record(std::size_t index, std::string text) {
    std::lock_guard lock(failure_mutex);
    if (!failure || index < failure->first) failure.emplace(index, std::move(text));
    stop = true;
  }
};

// A file costs its bytes and a fixed amount for its creation.
constexpr std::uint64_t entry_cost = 64 * 1024;
constexpr std::uint64_t entry_cost_of(const Entry& entry) { return entry.size + entry_cost; }
constexpr std::uint64_t parallel_threshold = 32ull * 1024 * 1024;
constexpr unsigned max_threads = 8;

unsigned thread_count(std::uint64_t total_cost) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  if (total_cost < parallel_threshold) return 1;
  const auto by_size =
      static_cast<unsigned>(std::min<std::uint64_t>(max_threads, total_cost / (parallel_threshold / 4)));
  return std::max(1u, std::min({hardware, max_threads, by_size}));
}

void share_out(Work& work, std::vector<const Entry*> entries, unsigned threads) {
  std::ranges::stable_sort(entries,
                           [](const Entry* a, const Entry* b) { return entry_cost_of(*a) > entry_cost_of(*b); });
  work.shares.assign(threads, {});
  std::vector<std::uint64_t> load(threads, 0);
  for (const Entry* entry : entries) {
    const auto least = static_cast<std::size_t>(std::ranges::min_element(load) - load.begin());
    work.shares[least].push_back(entry);
    load[least] += entry_cost_of(*entry);
  }
  for (auto& share : work.shares) {
    std::ranges::sort(share, [](const Entry* a, const Entry* b) { return a->index < b->index; });
  }
}

void run_worker(Work& work, const Writer& writer, const std::vector<const Entry*>& share, int fd, std::int64_t size) {
  if (share.empty()) return;
  Reader reader(fd, size);
  if (auto opened = reader.open(); !opened) return work.record(share.front()->index, opened.error());
  std::size_t position = 0;  // index of the next header the reader gives
  for (const Entry* wanted : share) {
    if (work.stop) return;
    const Entry& entry = *wanted;
    archive_entry* raw = nullptr;
    for (;;) {  // headers before the wanted one are skipped without reading their data
      const int status = archive_read_next_header(reader.handle(), &raw);
      if (status == ARCHIVE_EOF) return work.record(entry.index, invalid("entry disappeared while reading"));
      if (status < ARCHIVE_WARN) return work.record(entry.index, reader.failure());
      if (position++ == entry.index) break;
    }
    if (auto written = write_entry(reader, writer, raw, work.base, entry); !written)
      return work.record(entry.index, written.error());
  }
}

Result<void> extract_tree(int fd, std::int64_t size, const fs::path& base, const std::vector<Entry>& entries) {
  Work work;
  work.base = base;
  std::vector<const Entry*> written;
  std::uint64_t total_cost = 0;
  for (const auto& entry : entries) {
    if (entry.kind == Kind::link) continue;
    written.push_back(&entry);
    total_cost += entry_cost_of(entry);
  }
  const unsigned threads = thread_count(total_cost);
  share_out(work, std::move(written), threads);

  std::vector<Writer> writers(threads);
  for (const auto& writer : writers) {
    if (writer.handle() == nullptr) return fail(std::string(zip_io_error_text));
  }
  if (threads == 1) {
    run_worker(work, writers[0], work.shares[0], fd, size);
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] { run_worker(work, writers[t], work.shares[t], fd, size); });
    }
  }
  if (work.failure) return fail(work.failure->second);
  for (auto& writer : writers) {
    if (auto closed = writer.close(); !closed) return closed;
  }
  return {};
}

bool is_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Links come last, when every file is in place, so that no file is ever written through one
// (the scan has refused entries below a link), and once all exist every one must resolve
// inside.
Result<void> make_links(const fs::path& base, const std::vector<Entry>& entries) {
  std::vector<const Entry*> links;
  for (const auto& entry : entries) {
    if (entry.kind == Kind::link) links.push_back(&entry);
  }
  if (links.empty()) return {};

  Writer writer;
  if (writer.handle() == nullptr) return fail(std::string(zip_io_error_text));
  for (const Entry* link : links) {
    archive_entry* raw = archive_entry_new();
    if (raw == nullptr) return fail(std::string(zip_io_error_text));
    archive_entry_set_filetype(raw, AE_IFLNK);
    archive_entry_set_perm(raw, 0777);
    archive_entry_copy_symlink(raw, link->target.c_str());
    archive_entry_copy_pathname(raw, (base / link->path).c_str());
    const bool written = archive_write_header(writer.handle(), raw) >= ARCHIVE_WARN &&
                         archive_write_finish_entry(writer.handle()) >= ARCHIVE_WARN;
    archive_entry_free(raw);
    if (!written) return fail(writer.failure());
  }
  if (auto closed = writer.close(); !closed) return closed;

  // Where each target leads, resolved through every link on the way: a chain of links that
  // each look harmless on their own may still climb out.
  std::error_code error;
  for (const Entry* link : links) {
    const fs::path resolved = fs::weakly_canonical(base / fs::path(link->path).parent_path() / link->target, error);
    if (error == std::errc::too_many_symbolic_link_levels) return fail(invalid(zip_symlink_too_deep));
    if (error) return fail(std::string(zip_io_error_text));
    if (!is_inside(resolved, base)) return fail(invalid(zip_invalid_symlink_target));
  }
  return {};
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return ZipArchive(fd);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> ZipArchive::extract_to(const fs::path& folder) const {
  try {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return fail(std::string(zip_io_error_text));
    // Canonical, so that the writer's link check meets no link above the folder itself.
    std::error_code error;
    const fs::path base = fs::canonical(folder, error);
    if (error || !fs::is_directory(base, error)) return fail(invalid(zip_invalid_base_path));

    auto entries = scan(fd_, info.st_size);
    if (!entries) return fail(entries.error());
    if (auto tree = extract_tree(fd_, info.st_size, base, *entries); !tree) return tree;
    return make_links(base, *entries);
  } catch (const std::exception&) {
    return fail(std::string(zip_io_error_text));
  }
}

}  // namespace talvenor::platform

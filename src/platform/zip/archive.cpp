#include "platform/zip/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/open_beneath.hpp"
#include "platform/os_error.hpp"
#include "platform/unicode_case.hpp"
#include "platform/zip/directory.hpp"
#include "platform/zip/entry_reader.hpp"
#include "platform/zip/plan.hpp"

namespace talvenor::platform {
namespace fs = std::filesystem;

namespace {

class FileSource final : public ZipSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }

  Result<void> read_at(std::uint64_t offset, std::span<char> into) const override {
    while (!into.empty()) {
      const ssize_t got = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return fail(zip_io_error());  // a failure, or a file that shrank under us
      into = into.subspan(static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A refusal to follow a link or to climb out can only come from something already in the
// folder that the archive did not make; it is still a link that would have been followed.
// Any other failure of the system is an input or output failure, which carries no detail.
std::string creation_error(int code) {
  if (code == ELOOP || code == EXDEV) return zip_invalid(zip_symlink_not_safe);
  return zip_io_error();
}

std::string_view leaf_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Every file takes whole blocks; a package that cannot fit is refused before anything is
// written, so that a full disk does not end halfway through a tree. A file system that gives
// no size at all (ramfs, an unlimited tmpfs) has no figure to check against.
Result<void> check_free_space(int folder, const ZipPlan& plan) {
  struct statvfs info {};
  if (::fstatvfs(folder, &info) != 0) return fail(zip_io_error());
  if (info.f_blocks == 0) return {};
  const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : 4096;
  std::uint64_t needed = 0;
  for (const auto& file : plan.files) {
    const std::uint64_t size = file.record->uncompressed_size;
    const std::uint64_t rounded = size > UINT64_MAX - block ? UINT64_MAX : (size + block - 1) / block * block;
    needed = needed > UINT64_MAX - rounded ? UINT64_MAX : needed + rounded;
  }
  const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * block;
  if (needed <= available) return {};
  return fail(fmt::format(fmt::runtime(zip_no_space_text), fmt::format("{:.1f}", megabytes(needed)),
                          fmt::format("{:.1f}", megabytes(available))));
}

// How many folders of the chain down to the current one stay open.
constexpr std::size_t open_folders = 16;

// The folders come parents first, so each is made inside the descriptor of its parent: the
// walk never goes through a link. Only the last few folders of the chain stay open, so that a
// tree of any depth costs a few descriptors; a parent that was closed is opened again below
// the destination, again without following a link.
Result<void> make_folders(int base, const std::vector<ZipPlannedFolder>& folders) {
  struct Open {
    std::string_view path;
    Descriptor fd;
  };
  std::vector<Open> chain;
  std::size_t first_open = 0;  // the folders of the chain from here on are open
  std::string name;
  for (const auto& folder : folders) {
    const std::string_view parent = parent_of(folder.path);
    while (!chain.empty() && chain.back().path != parent) chain.pop_back();
    if (!parent.empty() && chain.empty()) return fail(zip_invalid(zip_invalid_file_path));  // cannot happen
    first_open = std::min(first_open, chain.size());
    int at = base;
    if (!chain.empty()) {
      if (chain.back().fd.get() < 0) {
        name.assign(parent);
        chain.back().fd = Descriptor(open_beneath(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (chain.back().fd.get() < 0) return fail(creation_error(errno));
        first_open = chain.size() - 1;
      }
      at = chain.back().fd.get();
    }
    name.assign(leaf_of(folder.path));
    if (::mkdirat(at, name.c_str(), folder.mode) != 0 && errno != EEXIST) return fail(creation_error(errno));
    Descriptor made(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0) return fail(creation_error(errno));
    chain.push_back({folder.path, std::move(made)});
    if (chain.size() - first_open > open_folders) chain[first_open++].fd = Descriptor();
  }
  return {};
}

// Larger writes cost the file system more per byte (measured on ext4: a 1 GiB package takes
// half as much CPU time again when written 4 MiB at a time as in pieces of 128 KiB).
constexpr std::size_t write_chunk = 128 << 10;

Result<void> write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), write_chunk));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(zip_io_error());
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

bool is_empty_folder(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  return empty;
}

// What the destination was like before anything was written, and what the archive plans: to
// say whose fault a file that is already there is.
struct Destination {
  int base = -1;
  bool was_empty = false;
  const ZipPlan* plan = nullptr;
};

// Whether another file of the plan may be the one at `file`'s place: a name that differs only
// in letter case, which a disk that folds case takes for the same.
bool another_file_folds_equal(const ZipPlan& plan, const ZipPlannedFile& file) {
  const std::string folded = unicode_lowercase(file.path);
  return std::ranges::any_of(plan.files, [&](const ZipPlannedFile& other) {
    return other.index != file.index && unicode_lowercase(other.path) == folded;
  });
}

// The plan names every file once, but a disk that folds letter case (exFAT, FAT) takes two
// names that differ only in case for one file, which two threads, or two entries in turn,
// would write into: each file is created anew, and a name that is already there is refused.
// In a folder that was empty, it can only be another entry's; in one that was not, it is
// another entry's only when the plan holds one under a name that folds to the same.
Result<void> refuse_existing(const Destination& destination, const ZipPlannedFile& file, const std::string& path) {
  struct stat info {};
  if (::fstatat(destination.base, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return fail(zip_io_error());  // a folder or something else where the file should go
  }
  if (destination.was_empty || another_file_folds_equal(*destination.plan, file))
    return fail(zip_invalid(zip_same_file));
  return fail(std::string(zip_file_already_there_text));
}

// Every failure of the system while writing fails the file: nothing is left that looks whole
// and is not.
Result<void> write_file(const Destination& destination, const ZipPlannedFile& file, ZipEntryReader& reader,
                        std::string& path) {
  const int base = destination.base;
  path.assign(file.path);
  Descriptor out(open_beneath(base, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file.mode));
  if (out.get() < 0 && errno == EEXIST) return refuse_existing(destination, file, path);
  if (out.get() < 0) return fail(creation_error(errno));
  auto copied = reader.read(*file.record, [&](std::span<const char> bytes) { return write_all(out.get(), bytes); });
  if (!copied) return copied;
  if (::close(out.release()) != 0) return fail(zip_io_error());
  return {};
}

// The files, handed out to the threads ahead of time in slots: each large file alone and
// largest first, so that no thread is left with a big one at the end; then the small ones in
// archive order, the files of one folder at a time (up to 256), so that each thread reads the
// archive forward and writes into folders of its own: threads that create files in one folder
// wait for each other on it. A thread reads only the headers of its own files.
struct Work {
  Destination destination;
  const FileSource* source = nullptr;
  std::vector<const ZipPlannedFile*> order;
  std::vector<std::size_t> slot_ends;  // slot k holds order[slot_ends[k-1] .. slot_ends[k])
  std::atomic<std::size_t> next_slot{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::optional<std::pair<std::uint32_t, std::string>> failure;  // the earliest entry's

  void record(std::uint32_t index, std::string text) {
    std::lock_guard lock(failure_mutex);
    if (!failure || index < failure->first) failure.emplace(index, std::move(text));
    stop = true;
  }
};

constexpr std::uint64_t large_file = 1 << 20;
constexpr std::size_t small_run = 256;
// What creating a file costs, in bytes written, for sharing out the work.
constexpr std::uint64_t file_cost = 64 << 10;
constexpr std::uint64_t parallel_threshold = 32ull * 1024 * 1024;
constexpr unsigned max_threads = 8;

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned thread_count(const ZipPlan& plan) {
  std::uint64_t cost = 0;
  for (const auto& file : plan.files) cost += file.record->uncompressed_size + file_cost;
  if (cost < parallel_threshold) return 1;
  const auto by_size = static_cast<unsigned>(std::min<std::uint64_t>(max_threads, cost / (parallel_threshold / 4)));
  return std::max(1u, std::min({usable_processors(), max_threads, by_size}));
}

void share_out(Work& work, const ZipPlan& plan) {
  std::vector<const ZipPlannedFile*> large;
  std::vector<const ZipPlannedFile*> small;
  for (const auto& file : plan.files) (file.record->uncompressed_size >= large_file ? large : small).push_back(&file);
  std::ranges::stable_sort(large, std::ranges::greater{},
                           [](const ZipPlannedFile* file) { return file->record->uncompressed_size; });
  std::ranges::sort(small, {}, [](const ZipPlannedFile* file) { return file->record->local_header_offset; });
  work.order = std::move(large);
  for (std::size_t i = 1; i <= work.order.size(); ++i) work.slot_ends.push_back(i);
  std::size_t run = 0;
  for (std::size_t i = 0; i < small.size(); ++i) {
    const bool new_folder = i > 0 && parent_of(small[i]->path) != parent_of(small[i - 1]->path);
    if (run > 0 && (new_folder || run == small_run)) {
      work.slot_ends.push_back(work.order.size());
      run = 0;
    }
    work.order.push_back(small[i]);
    ++run;
  }
  if (run > 0) work.slot_ends.push_back(work.order.size());
}

void run_worker(Work& work) {
  try {
    ZipEntryReader reader(*work.source);
    std::string path;
    for (;;) {
      if (work.stop) return;
      const std::size_t slot = work.next_slot++;
      if (slot >= work.slot_ends.size()) return;
      for (std::size_t i = slot == 0 ? 0 : work.slot_ends[slot - 1]; i < work.slot_ends[slot]; ++i) {
        const ZipPlannedFile& file = *work.order[i];
        if (auto written = write_file(work.destination, file, reader, path); !written) {
          return work.record(file.index, written.error());
        }
      }
    }
  } catch (const std::exception&) {
    work.record(0, zip_io_error());
  }
}

Result<void> write_files(const Destination& destination, const FileSource& source, const ZipPlan& plan) {
  Work work;
  work.destination = destination;
  work.source = &source;
  share_out(work, plan);
  const unsigned threads = thread_count(plan);
  if (threads == 1) {
    run_worker(work);
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&work] { run_worker(work); });
  }
  if (work.failure) return fail(work.failure->second);
  return {};
}

// The folder of `path` below `base`, opened without following a link; `base` itself for a
// path at the top.
Descriptor open_parent(int base, std::string_view path, std::string& scratch) {
  const std::string_view parent = parent_of(path);
  if (parent.empty()) return Descriptor(::dup(base));
  scratch.assign(parent);
  return Descriptor(open_beneath(base, scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
}

// Removes the links that were made, when a later one could not be: the plan checked them as a
// whole, and on a disk that folds case a link that failed may have been the one that kept an
// earlier one inside (its name taken by another entry under another case). What cannot be
// removed stays; the extraction has failed either way.
void remove_links(int base, const ZipPlan& plan, std::size_t made) {
  std::string scratch;
  while (made-- > 0) {
    const std::string_view path = plan.links[made].path;
    const Descriptor parent = open_parent(base, path, scratch);
    if (parent.get() < 0) continue;
    scratch.assign(leaf_of(path));
    struct stat info {};
    if (::fstatat(parent.get(), scratch.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      ::unlinkat(parent.get(), scratch.c_str(), 0);
    }
  }
}

// Links come last, when every file is in place, so that no file is ever written through one
// (the plan has refused entries below a link, and links that lead out).
Result<void> make_links(int base, const ZipPlan& plan) {
  std::string path;
  for (std::size_t i = 0; i < plan.links.size(); ++i) {
    const ZipPlannedLink& link = plan.links[i];
    const Descriptor parent = open_parent(base, link.path, path);
    int code = 0;
    if (parent.get() < 0) {
      code = errno;
    } else {
      path.assign(leaf_of(link.path));
      if (::symlinkat(link.target.c_str(), parent.get(), path.c_str()) != 0) code = errno;
    }
    if (code != 0) {
      remove_links(base, plan, i);
      return fail(creation_error(code));
    }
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
    if (::fstat(fd_, &info) != 0) return fail(zip_io_error());
    const Descriptor base(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0) return fail(zip_invalid(zip_invalid_base_path));

    const FileSource source(fd_, static_cast<std::uint64_t>(info.st_size));
    auto directory = ZipDirectory::read(source);
    if (!directory) return fail(directory.error());
    auto plan = plan_extraction(*directory, source);
    if (!plan) return fail(plan.error());
    if (auto space = check_free_space(base.get(), *plan); !space) return space;
    const Destination destination{base.get(), is_empty_folder(base.get()), &*plan};
    if (auto folders = make_folders(base.get(), plan->folders); !folders) return folders;
    if (auto files = write_files(destination, source, *plan); !files) return files;
    return make_links(base.get(), *plan);
  } catch (const std::exception&) {
    return fail(zip_io_error());
  }
}

}  // namespace talvenor::platform

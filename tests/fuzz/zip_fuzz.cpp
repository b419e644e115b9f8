// Any bytes handed to the ZIP reader as an archive: reading its directory, planning the
// extraction, reading the entries' data and unpacking them into a folder must never crash, no
// entry may yield more bytes than its directory declares, and nothing may land outside the
// folder. The seeds hold what unpacking must get right: a deflated entry large enough to be
// streamed, long and deep names, folders and links, a ZIP64 end whose classic record is
// saturated, backslash separators, and names and links that differ only in letter case. Every
// link that an archive leaves in the folder must resolve inside it.

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>  // mkdtemp
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/zip/archive.hpp"
#include "platform/zip/directory.hpp"
#include "platform/zip/entry_reader.hpp"
#include "platform/zip/plan.hpp"

namespace {

namespace fs = std::filesystem;

// Declared sizes are the archive's word; reading an entry on its own is worth it only for
// small ones. Unpacking reads every entry, and there the archive's own bytes bound the work.
constexpr std::uint64_t max_read = 1 << 20;

void check_reads(const talvenor::platform::ZipSource& source, const talvenor::platform::ZipDirectory& directory) {
  using namespace talvenor::platform;
  ZipEntryReader reader(source);
  for (const auto& record : directory.records()) {
    if (record.uncompressed_size > max_read) continue;
    std::uint64_t yielded = 0;
    (void)reader.read(record, [&](std::span<const char> bytes) -> talvenor::Result<void> {
      yielded += bytes.size();
      return {};
    });
    if (yielded > record.uncompressed_size) std::abort();
  }
  (void)plan_extraction(directory, source);
}

// Memory rather than a disk, where there is a tmpfs: each input makes and removes a tree, and
// a disk's journal, shared with whatever else runs, would set the pace.
fs::path scratch_parent() {
  std::error_code error;
  if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path();
}

// Whether the link at `path` leads out of `dest`, through every link on its way: the kernel
// resolves it beneath the folder and refuses to climb above it. A link that dangles or loops
// inside does not lead out. Without openat2, whatever the link resolves to on the disk must lie
// in the folder.
bool leads_out(const fs::path& dest, const fs::path& path) {
  const int base = ::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) std::abort();
  const std::string relative = path.lexically_relative(dest).string();
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
  const int error = errno;
  ::close(base);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return false;
  }
  if (error != ENOSYS && error != EPERM) return error == EXDEV;
  std::error_code failed;
  const fs::path resolved = fs::canonical(path, failed);
  if (failed) return false;
  const fs::path inside = fs::canonical(dest);
  const auto [end, rest] = std::ranges::mismatch(inside, resolved);
  return end != inside.end();
}

// Whatever the archive holds, the folder beside the destination gets nothing and every link in
// the destination resolves inside it. Both live in a folder of their own for this one input,
// removed again at once.
void check_unpacking(std::string_view bytes) {
  static const fs::path parent = scratch_parent();
  std::string pattern = (parent / "talvenor-zip-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path scratch(pattern);
  const fs::path archive = scratch / "archive.zip";
  const fs::path dest = scratch / "dest";
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }
  fs::create_directory(dest);
  if (auto opened = talvenor::platform::ZipArchive::open(archive)) (void)opened->extract_to(dest);
  for (const auto& entry : fs::directory_iterator(scratch)) {
    if (entry.path() != archive && entry.path() != dest) std::abort();
  }
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (entry.is_symlink() && leads_out(dest, entry.path())) std::abort();
  }
  fs::remove_all(scratch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvenor::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const MemoryZipSource source(bytes);
  auto directory = ZipDirectory::read(source);
  if (!directory) return 0;
  check_reads(source, *directory);
  check_unpacking(bytes);
  return 0;
}

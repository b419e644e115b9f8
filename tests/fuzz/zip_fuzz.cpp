// Any bytes handed to the ZIP reader as an archive: reading its directory, planning the
// extraction and reading the entries' data must never crash, and no entry may yield more
// bytes than its directory declares.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/zip_directory.hpp"
#include "platform/zip_entry_reader.hpp"
#include "platform/zip_plan.hpp"

namespace {

// Declared sizes are the archive's word; the fuzzer's time is better spent elsewhere than
// inflating gigabytes.
constexpr std::uint64_t max_read = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvenor::platform;
  const MemoryZipSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  auto directory = ZipDirectory::read(source);
  if (!directory) return 0;
  ZipEntryReader reader(source);
  for (const auto& record : directory->records()) {
    if (record.uncompressed_size > max_read) continue;
    std::uint64_t yielded = 0;
    (void)reader.read(record, [&](std::span<const char> bytes) -> talvenor::Result<void> {
      yielded += bytes.size();
      return {};
    });
    if (yielded > record.uncompressed_size) std::abort();
  }
  (void)plan_extraction(*directory, source);
  return 0;
}

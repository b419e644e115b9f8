#pragma once

// The ZIP reader: opens an archive file and extracts every entry into a folder, refusing any
// entry that would land outside it, whether by an absolute path, by ".." components that climb
// above it or through a symbolic link.
//
// Its failure texts, which reach the page unchanged, are in texts.hpp.

#include <filesystem>

#include "base/result.hpp"
#include "platform/zip/texts.hpp"

namespace talvenor::platform {

class ZipArchive {
 public:
  // Opens the file for reading; fails with the operating system's error text.
  static Result<ZipArchive> open(const std::filesystem::path& file);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // Extracts every folder, file and symbolic link entry into `folder`, which must exist.
  // Other kinds of entries (devices, pipes, ...) are written as files when they carry data and
  // skipped when they do not; file times are not kept. Large archives are unpacked by several
  // threads at once, at most one per processor that the process may run on. On failure the
  // folder is left as far as it got, but without the links: they are made last, and those made
  // go again when one of them fails.
  Result<void> extract_to(const std::filesystem::path& folder) const;

 private:
  explicit ZipArchive(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace talvenor::platform

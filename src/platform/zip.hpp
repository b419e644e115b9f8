#pragma once

// The ZIP reader (libarchive underneath): opens an archive file and extracts every entry into
// a folder, refusing any entry that would land outside it, whether by an absolute path, by ".."
// components that climb above it or through a symbolic link.
//
// Its failure texts reach the page unchanged:
//   "i/o error"                      any failure to read the archive or to write the tree
//   "invalid Zip archive: {reason}"  a damaged archive, or an entry that would leave the folder
//                                    ("Invalid file path", "Invalid symlink target path",
//                                    "Symlink is not inherently safe", ...)
//   "unsupported Zip archive: {reason}"  e.g. "Password required to decrypt file"

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace talvenor::platform {

inline constexpr std::string_view zip_io_error_text = "i/o error";
inline constexpr std::string_view zip_invalid_prefix = "invalid Zip archive: ";
inline constexpr std::string_view zip_unsupported_prefix = "unsupported Zip archive: ";

inline constexpr std::string_view zip_invalid_file_path = "Invalid file path";
inline constexpr std::string_view zip_invalid_symlink_target = "Invalid symlink target path";
inline constexpr std::string_view zip_symlink_not_safe = "Symlink is not inherently safe";
inline constexpr std::string_view zip_symlink_too_deep = "Extraction followed a symlink too deep";
inline constexpr std::string_view zip_invalid_base_path = "Invalid base path";
inline constexpr std::string_view zip_password_required = "Password required to decrypt file";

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
  // Other kinds of entries (devices, pipes, ...) are skipped. Large archives are unpacked by
  // several threads at once. On failure the folder is left as far as it got.
  Result<void> extract_to(const std::filesystem::path& folder) const;

 private:
  explicit ZipArchive(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace talvenor::platform

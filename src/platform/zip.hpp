#pragma once

// The ZIP reader: opens an archive file and extracts every entry into a folder, refusing any
// entry that would land outside it, whether by an absolute path, by ".." components that climb
// above it or through a symbolic link.
//
// Its failure texts reach the page unchanged:
//   "i/o error"                      any failure to read the archive or to write the tree (a
//                                    full disk, say); it carries no detail
//   "invalid Zip archive: {reason}"  a damaged archive, or an entry that would leave the folder
//                                    ("Invalid file path", "Invalid symlink target path",
//                                    "Symlink is not inherently safe", ...)
//   "unsupported Zip archive: {reason}"  e.g. "Password required to decrypt file"
//   zip_no_space_text                the unpacked package would not fit on the folder's disk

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
inline constexpr std::string_view zip_multi_disk = "Support for multi-disk files is not implemented";
inline constexpr std::string_view zip_method_not_supported = "Compression method not supported";
inline constexpr std::string_view zip_overlapping_entries = "Overlapping entries";
// Two entries that the folder's file system takes for one file (names that differ only in
// letter case, on a disk that folds case).
inline constexpr std::string_view zip_same_file = "Two entries name the same file";

// The slots hold the space the files need and the space the folder's file system has free,
// in megabytes with one decimal.
inline constexpr std::string_view zip_no_space_text =
    "Not enough free disk space to unpack the game: {} MB needed, {} MB free.";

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
  // Other kinds of entries (devices, pipes, ...) are skipped; file times are not kept. Large
  // archives are unpacked by several threads at once, at most one per processor that the
  // process may run on. On failure the folder is left as far as it got.
  Result<void> extract_to(const std::filesystem::path& folder) const;

 private:
  explicit ZipArchive(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace talvenor::platform

#pragma once

// The ZIP reader's failure texts, which reach the page unchanged, and the helpers that every
// part of the reader forms them with:
//   "i/o error"                      any failure to read the archive or to write the tree (a
//                                    full disk, say); it carries no detail
//   "invalid Zip archive: {reason}"  a damaged archive, or an entry that would leave the folder
//                                    ("Invalid file path", "Invalid symlink target path",
//                                    "Symlink is not inherently safe", ...)
//   "unsupported Zip archive: {reason}"  e.g. "Password required to decrypt file"
//   zip_no_space_text                the unpacked package would not fit on the folder's disk
//   zip_file_already_there_text      the folder held a file before where the package puts one

#include <string>
#include <string_view>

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
inline constexpr std::string_view zip_link_targets_too_large = "The symlinks' targets take more than 16 MiB";
inline constexpr std::string_view zip_file_already_there_text =
    "The folder to unpack into already holds a file that the package names";

// The slots hold the space the files need and the space the folder's file system has free,
// in megabytes with one decimal.
inline constexpr std::string_view zip_no_space_text =
    "Not enough free disk space to unpack the game: {} MB needed, {} MB free.";

inline std::string zip_io_error() { return std::string(zip_io_error_text); }
inline std::string zip_invalid(std::string_view reason) { return std::string(zip_invalid_prefix).append(reason); }
inline std::string zip_unsupported(std::string_view reason) {
  return std::string(zip_unsupported_prefix).append(reason);
}

}  // namespace talvenor::platform

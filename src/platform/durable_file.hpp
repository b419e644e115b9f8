#pragma once

// Replacing a file so that a crash or power loss at any moment leaves either the old content
// or the new one, never a torn mix: the new bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is renamed over the target.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace talvenor::platform {

// Fails with the system's error text; the target is then unchanged and no temporary file is
// left behind. Once the new file has taken the target's name the save has succeeded: a folder
// flush that fails after it is tried once more and written to the error stream, not answered. The temporary copy is
// named after the target: ".tmp-" and six letters or digits.
Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary copies of `target` that saves which were killed left behind. Only for a
// caller that keeps every other save of the target out meanwhile, also in other processes.
void remove_stale_temporaries(const std::filesystem::path& target);

// Renames `from` to `to` only when nothing exists at `to`; false (and nothing moved) when
// something does. Other failures give the system's error text.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path`, failing when anything exists there already, writes `bytes` and flushes
// them to disk. When the write or the flush fails the half-written file is removed again.
Result<void> create_file_durably(const std::filesystem::path& path, std::string_view bytes);

// Flushes everything written to the file system that holds `path` (a file or a folder) to
// disk: one call for a whole unpacked tree. Fails with the system's error text, which is
// also how a write that the disk could not take in the end shows.
Result<void> sync_file_system(const std::filesystem::path& path);

// Flushes a folder's own entries (names made, renamed or removed in it) to disk. A file
// system that cannot flush a folder counts as done.
Result<void> sync_folder(const std::filesystem::path& folder);

// Creates a new file at `path` for writing and gives its descriptor (-1 with errno set on
// failure). Whatever had the name (a file, a hard link to someone's file, a symbolic link) is
// removed first and the file is made with an exclusive create that follows no link, so no
// byte ever goes into another name's file. A folder at the name fails with the removal's
// error.
int create_file_anew(const std::filesystem::path& path);

// An empty file made anew at `path` (create_file_anew), closed again.
Result<void> write_empty_file(const std::filesystem::path& path);

}  // namespace talvenor::platform

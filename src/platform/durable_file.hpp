#pragma once

// Replacing a file so that a crash or power loss at any moment leaves either the old content
// or the new one, never a torn mix: the new bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is renamed over the target.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace talvenor::platform {

// Fails with the system's error text; the target is then unchanged and no temporary file is
// left behind.
Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view bytes);

// Renames `from` to `to` only when nothing exists at `to`; false (and nothing moved) when
// something does. Other failures give the system's error text.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path`, failing when anything exists there already, writes `bytes` and flushes
// them to disk. When the write or the flush fails the half-written file is removed again.
Result<void> create_file_durably(const std::filesystem::path& path, std::string_view bytes);

// Creates an empty file at `path`, or empties the file that is there.
Result<void> write_empty_file(const std::filesystem::path& path);

}  // namespace talvenor::platform

#pragma once

// The verified download: one file streamed from a URL into a temporary file beside its target
// while SHA-256 runs over the same bytes, progress sent to the page, size and digest checked,
// and only then moved over the target, the old target kept aside until the new one is in place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "platform/http.hpp"

namespace talvenor::install {

inline constexpr const char* download_size_mismatch_text =
    "The download size did not match its release manifest. Try again.";
inline constexpr const char* download_integrity_text = "A downloaded file failed the integrity check. Try again.";

// Downloads `url` to `target`. `expected_size` 0 and no `expected_sha256` skip those checks.
// Every progress event carries `phase` and `simulator`. On success the target holds exactly
// the response body.
Result<void> download_verified(const app::App& app, platform::HttpClient& client, const std::string& url,
                               const std::filesystem::path& target, std::uint64_t expected_size,
                               const std::optional<std::string>& expected_sha256, std::string_view phase,
                               SimulatorId simulator);

// Moves `new_file` over `target`; an existing target is moved aside first and put back when the
// move fails.
Result<void> replace_with_backup(const std::filesystem::path& new_file, const std::filesystem::path& target);

// The file's SHA-256 as 64 lowercase hexadecimal digits; none when it cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

// The target with its last extension replaced by "part" (download.zip -> download.part). A
// name longer than a file system takes is cut short and ends in "~", a digest of the target's
// name and ".part" (".previous" for the backup) instead.
std::filesystem::path download_part_path(const std::filesystem::path& target);
// The target with ".previous" after its extension, "file" standing in for a missing one
// (download.zip -> download.zip.previous, data -> data.file.previous).
std::filesystem::path backup_path(const std::filesystem::path& target);

}  // namespace talvenor::install

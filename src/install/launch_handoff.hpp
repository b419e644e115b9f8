#pragma once

// The per-launch handoff file that tells the game who is playing: one compact JSON object in
// the next user-data folder's "handoffs" folder, named after the launcher's process id and the
// moment it was written, never overwriting another.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace talvenor::install {

inline constexpr std::string_view handoffs_dir_name = "handoffs";
inline constexpr std::string_view handoff_file_format = "talvenor-launch-{}-{}.json";
inline constexpr std::string_view handoff_schema = "talvenor-launch-v1";

inline constexpr const char* handoff_prepare_failed_text = "Cannot prepare the pilot handoff.";
inline constexpr const char* handoff_save_failed_text = "Cannot save the pilot handoff.";

// {"callsign":...,"schema":"talvenor-launch-v1"}: keys in ascending order, no spaces, no
// line break after it.
std::string launch_handoff_text(std::string_view callsign);

// "talvenor-launch-{pid}-{nanoseconds since 1970}.json".
std::string launch_handoff_name(std::uint32_t process_id, std::uint64_t unix_nanos);

// Writes a new handoff file below `user_data_dir` and gives its path.
Result<std::filesystem::path> write_launch_handoff(const std::filesystem::path& user_data_dir,
                                                   std::string_view callsign);

}  // namespace talvenor::install

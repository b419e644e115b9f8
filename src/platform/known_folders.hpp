#pragma once

// The user's application-data folders: roaming data is $XDG_CONFIG_HOME (else ~/.config),
// local data is $XDG_DATA_HOME (else ~/.local/share). Relative or empty variables are
// ignored, as the XDG rules say. Fails with "unknown path" when neither can be found.

#include <filesystem>

#include "base/result.hpp"

namespace talvenor::platform {

inline constexpr const char* unknown_path_text = "unknown path";

Result<std::filesystem::path> roaming_app_data_dir();
Result<std::filesystem::path> local_app_data_dir();

}  // namespace talvenor::platform

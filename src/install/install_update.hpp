#pragma once

// The install and update command: brings a simulator up to the release the game service
// offers, package and content files, and records what is installed.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "install/manifest.hpp"

namespace talvenor::install {

inline constexpr const char* sign_in_first_text = "Sign in first.";
inline constexpr const char* release_unavailable_text = "This simulator is not available for this platform yet.";
inline constexpr const char* next_needs_complete_package_text =
    "Talvenor Next requires a complete game package. Update the launcher to continue.";
inline constexpr const char* next_missing_integrity_text =
    "The Next release is missing its download integrity information.";

inline constexpr std::string_view package_file_name = "download.zip";

// What a Next release must carry: no separate content files, and a size and a 64-digit
// hexadecimal SHA-256 for its package. Classic releases are not held to it.
Result<void> check_next_release(const Manifest& manifest);

// The version of the game package itself: `shellVersion` when the manifest has one (even an
// empty one), else the release's `version`.
const std::string& package_version(const Manifest& manifest);

// Holds the install busy flag for the whole run and answers the release's version. Blocking:
// runs on a worker of the task runtime.
Result<std::string> install_update(const app::App& app, std::optional<SimulatorId> simulator);

}  // namespace talvenor::install

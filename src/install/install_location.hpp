#pragma once

// Choosing where a simulator is installed, before its first install: the simulator's own
// folder inside the chosen parent, kept apart from the other simulator's files and from
// next's saved progress, proven writable, and recorded as its install_root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "install/install_dirs.hpp"

namespace talvenor::install {

inline constexpr std::string_view write_test_file_format = ".talvenor-write-test-{}";

inline constexpr const char* location_locked_text =
    "The install location cannot be changed after the game is installed.";
inline constexpr const char* location_not_absolute_text = "Choose an absolute install location.";
inline constexpr const char* invalid_location_text = "Invalid install location.";
inline constexpr const char* location_overlap_text =
    "Choose a folder outside the other simulator's files and saved progress.";
inline constexpr const char* location_create_failed_text = "Could not create the install location: {}";
inline constexpr const char* location_not_writable_text = "The selected install location is not writable: {}";
inline constexpr const char* location_check_failed_text = "Could not finish checking the install location: {}";

// The comparable form of a folder that may not exist yet: its deepest existing ancestor
// resolved (links and relative parts), the missing names appended, all of it lowercased.
// Used only to compare folders; never stored or shown.
Result<std::filesystem::path> canonical_install_path(const std::filesystem::path& path);

// Whether `inner` lies inside `outer` (or is it), compared component by component.
bool path_is_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Records `parent` joined with the simulator's folder name as its install_root (both versions
// cleared) and answers that folder's text. Holds the install busy flag throughout; blocking.
Result<std::string> set_install_location(const app::App& app, std::string_view parent,
                                         std::optional<SimulatorId> simulator);

}  // namespace talvenor::install

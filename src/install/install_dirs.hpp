#pragma once

// The folders of an installation. Every path is a base folder with fixed relative names
// appended exactly as written, forward slashes included: that text is what the page shows and
// what the game is given.
//
// The routines that read the install record either take the Config that the command has
// loaded already, or load config.json themselves under the settings lock (those may not be
// called while the caller holds it).

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "core/config.hpp"

namespace talvenor::install {

inline constexpr std::string_view next_default_dir_name = "simulators/next";
inline constexpr std::string_view next_user_data_dir_name = "simulators/next/userdata";
inline constexpr std::string_view game_dir_name = "game";
inline constexpr std::string_view content_dir_name = "content";
// The simulator's own folder inside a chosen install location.
inline constexpr std::string_view next_folder_name = "Talvenor Next";
inline constexpr std::string_view classic_folder_name = "Talvenor Simulator";

std::string_view folder_name_of(SimulatorId simulator);

// A folder that the launcher may create, write and remove in: an absolute path without a NUL
// (the system call would see the path cut short there, and act on one of its ancestors).
bool is_usable_folder_path(const std::filesystem::path& path);

// Whether a saved install_root can be one that choosing a location stored: a usable folder path
// whose last component is the simulator's folder name ("." and ".." earlier in it are kept as
// the player chose them). Anything else (a damaged or hand-edited file) may name a folder of the player's, whose game,
// content and package names the launcher would replace and remove.
bool is_usable_install_root(const std::filesystem::path& root, SimulatorId simulator);

// The saved install_root of the simulator; without one, classic uses the app local data
// folder itself and next its "simulators/next". A saved root that is not usable counts as
// none. Creates nothing.
Result<std::filesystem::path> install_dir(const app::App& app, const app::Config& config, SimulatorId simulator);
Result<std::filesystem::path> install_dir(const app::App& app, SimulatorId simulator);

// install_dir, created with any missing parents.
Result<std::filesystem::path> ensure_install_dir(const app::App& app, const app::Config& config, SimulatorId simulator);
Result<std::filesystem::path> ensure_install_dir(const app::App& app, SimulatorId simulator);

// install_dir joined with "content", created with any missing parents.
Result<std::filesystem::path> content_dir(const app::App& app, const app::Config& config, SimulatorId simulator);
Result<std::filesystem::path> content_dir(const app::App& app, SimulatorId simulator);

// install_dir joined with "game". Creates nothing.
Result<std::filesystem::path> game_dir(const app::App& app, const app::Config& config, SimulatorId simulator);
Result<std::filesystem::path> game_dir(const app::App& app, SimulatorId simulator);

// The app local data folder joined with "simulators/next/userdata", whatever install_root
// holds; created with any missing parents.
Result<std::filesystem::path> next_user_data_dir(const app::App& app);

}  // namespace talvenor::install

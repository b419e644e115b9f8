#pragma once

// Turning a downloaded, verified game package into the active game of a simulator: unpack it
// into game.next, check it there, run the runtime installer it carries, and only then swap it
// in for game, keeping the old tree as game.previous until the new one is in place.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/simulator_id.hpp"

namespace talvenor::install {

inline constexpr std::string_view staging_dir_name = "game.next";
inline constexpr std::string_view previous_dir_name = "game.previous";
inline constexpr std::string_view runtime_installer_path = "Engine/Extras/Redist/en-us/vc_redist.x64.exe";

inline constexpr std::string_view runtime_installer_missing_text =
    "The Windows game package is missing its Visual C++ prerequisite installer.";
inline constexpr std::string_view runtime_installer_start_failed_text = "could not install the Visual C++ runtime: {}";
inline constexpr std::string_view runtime_installer_failed_text =
    "The Visual C++ runtime installer failed (exit code {}).";
inline constexpr std::string_view prepare_existing_failed_text = "could not prepare the existing game for update: {}";
inline constexpr std::string_view activate_failed_text = "could not activate the downloaded game: {}";

// What the runtime installer's exit code means: 0, 1638 (another version is installed) and
// 3010 (installed, a restart is needed) succeed; any other code fails with its text, the
// code read as a signed 32-bit number.
Result<void> runtime_installer_outcome(std::int32_t exit_code);

// Blocking. Removes game.previous by way of game.next: the old tree first takes the name that
// is never put back as the game, so a tree whose removal fails or is cut short can never later
// pass for the recorded one; what remains of it goes with the next activation or repair.
// Failures are ignored. Only for the holder of the install folder's lock.
void discard_previous_tree(const std::filesystem::path& install_folder);

// Blocking. `install_folder` holds (or will hold) game, game.next and game.previous; the
// package file is only read. Every failure leaves the active game as it was.
Result<void> extract_and_activate(const std::filesystem::path& install_folder, SimulatorId simulator,
                                  const std::filesystem::path& package);

}  // namespace talvenor::install

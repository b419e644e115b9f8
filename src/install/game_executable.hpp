#pragma once

// Whether a game folder holds the executable that the launcher would start, and which one.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/simulator_id.hpp"

namespace talvenor::install {

inline constexpr std::string_view next_executable_missing_text =
    "Talvenor Next executable not found. Install its complete game package.";
inline constexpr std::string_view classic_executable_missing_text = "Game executable not found.";

// next: "TalvenorNext.exe" directly in the folder, and beside it one of the two executables
// in "TalvenorNext/Binaries/Win64"; the path returned is always the top-level one.
// classic: "Talvenor Simulator.exe", else "LarkSpire.exe", else the best candidate of
// search_game_executables. Reads the disk only.
Result<std::filesystem::path> find_game_executable(const std::filesystem::path& game_folder, SimulatorId simulator);

// Walks `folder` and every folder below it (links to folders included, each real folder
// once, so the walk ends on any tree), appending classic's preferred shipping executables to
// `preferred` and its other candidates to `others`, in the order the walk meets them. Folders
// and entries that cannot be read are left out without a report.
void search_game_executables(const std::filesystem::path& folder, std::vector<std::filesystem::path>& preferred,
                             std::vector<std::filesystem::path>& others);

}  // namespace talvenor::install

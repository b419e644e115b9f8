#pragma once

// Small releases made on the spot, laid out as real packages are: the game's executables where
// the launcher looks for them and the runtime installer (which succeeds); next comes as one
// complete package, classic with a few content files beside it. The game is a script that
// writes down how it was started (its folder, its options and the handoff file it was given)
// and then shows the player that it runs.

#include <filesystem>
#include <string>
#include <vector>

#include "support/game_service.hpp"

namespace talvenor::testing {

struct SampleRelease {
  std::string next_package;  // the ZIPs' bytes
  std::string classic_package;
  std::vector<PublishedFile> classic_content;
};

// `game_record` is where the game writes its record each time it starts.
SampleRelease make_sample_release(const std::filesystem::path& work_folder, const std::filesystem::path& game_record);

}  // namespace talvenor::testing

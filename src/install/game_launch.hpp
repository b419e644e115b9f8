#pragma once

// Starting the installed next simulator for the active account: its executable, a handoff
// file naming the pilot, and two options on its command line. The game is not waited for.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"

namespace talvenor::install {

inline constexpr const char* classic_retired_text = "Classic has retired. Update and launch Talvenor.";
inline constexpr const char* launch_failed_text = "could not launch the game: {}";
inline constexpr std::string_view user_dir_option = "-UserDir={}";
inline constexpr std::string_view launch_file_option = "-TalvenorLaunchFile={}";

// Where the active pilot's callsign comes from. The source hands over the callsign, or the
// empty text when there is no record or it cannot be obtained, once, on any thread. The
// accounts side provides it; installation knows nothing of accounts.
using CallsignDone = std::function<void(std::string callsign)>;
using CallsignSource = std::function<void(CallsignDone done)>;

using LaunchDone = std::function<void(Result<void>)>;

// The options before the handoff option: "-UserDir=" with the user-data folder's text.
std::vector<std::string> game_launch_args(const std::filesystem::path& user_data_dir);

// Passes a started process through; for a start that failed, removes the handoff file and
// gives "could not launch the game: {}" with the system's text.
Result<void> launch_failure(Result<void> started, const std::filesystem::path& handoff);

// Refuses classic and a launch without an active account, then asks `callsign` for the pilot
// and only after that takes the install busy flag (so no launch holds it while it waits for
// the accounts side), starts the game and releases the flag. `done` receives the outcome
// exactly once.
void launch_game(const app::App& app, std::optional<SimulatorId> simulator, const CallsignSource& callsign,
                 LaunchDone done);

}  // namespace talvenor::install

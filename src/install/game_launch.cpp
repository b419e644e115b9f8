/*
 * Starts the next simulator for the signed-in account. launch_game refuses classic or a missing
 * account, reads the settings under the settings lock, then asks the callsign source; its callback
 * runs start_next_game. That function takes the busy flag and the install folder, finds the
 * executable, writes the handoff file and starts the game detached. launch_failure turns a failed
 * start into the launch error and deletes the handoff file that was written for it.
 */
#include "install/game_launch.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "base/lossy_text.hpp"
#include "core/config.hpp"
#include "core/install_activity.hpp"
#include "install/game_executable.hpp"
#include "install/install_activity_guard.hpp"
#include "install/install_dirs.hpp"
#include "install/install_update.hpp"
#include "install/launch_handoff.hpp"
#include "install/swap_recovery.hpp"
#include "platform/process.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

// Everything from the busy flag on: the executable, the handoff file and the start. The game
// folder comes from the settings loaded again once its lock is held.
Result<void> start_next_game(const app::App& app, app::Config config, std::string_view callsign) {
  // Every early return below drops `busy`, whose destructor clears the flag, so no failure leaves
  // it taken.
  auto busy = begin_install_activity(app.state<app::InstallActivity>());
  if (!busy) return fail(busy.error());

  auto taken = take_install_folder(app, std::move(config), SimulatorId::next, MakeFolder::no);
  if (!taken) return fail(taken.error());
  auto game_folder = game_dir(app, taken->config, SimulatorId::next);
  if (!game_folder) return fail(game_folder.error());
  auto executable = find_game_executable(*game_folder, SimulatorId::next);
  if (!executable) return fail(executable.error());
  auto user_data = next_user_data_dir(app);
  if (!user_data) return fail(user_data.error());
  auto handoff = write_launch_handoff(*user_data, callsign);
  if (!handoff) return fail(handoff.error());

  std::vector<std::string> args = game_launch_args(*user_data);
  // With user data in "/d/simulators/next/userdata" the arguments are
  // "-UserDir=/d/simulators/next/userdata" and then "-TalvenorLaunchFile=" followed by the handoff
  // file's path.
  args.push_back(fmt::format(fmt::runtime(launch_file_option), path_text(*handoff)));
  auto started = launch_failure(platform::start_detached(*executable, args, executable->parent_path()), *handoff);
  // Cleared whether or not the start worked: the game runs on detached and does not count as
  // install activity.
  busy->release();
  return started;
}

}  // namespace

std::vector<std::string> game_launch_args(const fs::path& user_data_dir) {
  return {fmt::format(fmt::runtime(user_dir_option), path_text(user_data_dir))};
}

Result<void> launch_failure(Result<void> started, const fs::path& handoff) {
  if (started) return started;
  std::error_code ignored;
  // A failed removal is ignored so that the caller sees the start's own error.
  fs::remove(handoff, ignored);
  return fail(fmt::format(fmt::runtime(launch_failed_text), started.error()));
}

void launch_game(const app::App& app, std::optional<SimulatorId> simulator, const CallsignSource& callsign,
                 LaunchDone done) {
  if (simulator_or_next(simulator) == SimulatorId::classic) return done(fail(classic_retired_text));
  app::Config config;
  {
    // Held only for the load, so the lock is free again before the callsign source and the
    // callback run.
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  if (!config.active_email) return done(fail(sign_in_first_text));
  // `config` and `done` are moved into the callback, so they stay alive until the source calls it
  // later, perhaps on another thread.
  callsign([&app, config = std::move(config), done = std::move(done)](const std::string& pilot_callsign) {
    done(start_next_game(app, config, pilot_callsign));
  });
}

}  // namespace talvenor::install

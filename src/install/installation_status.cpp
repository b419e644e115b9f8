/*
 * Answers whether a simulator's game executable is present in its install folder, and builds the
 * status the page shows, which installation_status_json writes with null for a missing version.
 */
#include "install/installation_status.hpp"

#include <mutex>

#include "base/lossy_text.hpp"
#include "install/game_executable.hpp"
#include "install/install_dirs.hpp"
#include "install/swap_recovery.hpp"

namespace talvenor::install {

Json installation_status_json(const InstallationStatus& status) {
  Json json = Json::object();
  json["installed_version"] = status.installed_version ? Json(*status.installed_version) : Json(nullptr);
  json["game_installed"] = status.game_installed;
  json["install_path"] = status.install_path;
  return json;
}

bool is_game_installed(const app::App& app, const app::Config& config, SimulatorId simulator) {
  auto folder = install_dir(app, config, simulator);
  return folder && find_game_executable(*folder / game_dir_name, simulator).has_value();
}

bool is_game_installed(const app::App& app, SimulatorId simulator) {
  app::Config config;
  {
    std::lock_guard lock(app::config_lock());
    config = app::load_config(app);
  }
  return is_game_installed(app, config, simulator);
}

InstallationStatus installation_status(const app::App& app, const app::Config& config, SimulatorId simulator) {
  InstallationStatus status;
  status.installed_version = app::installation_of(config, simulator).installed_version;
  auto folder = install_dir(app, config, simulator);
  // A folder that cannot be resolved still reports the recorded version, with game_installed false
  // and install_path empty.
  if (!folder) return status;
  // Swap recovery runs before the executable is looked up, so the lookup sees the folder as
  // recovery leaves it.
  recover_interrupted_swap_when_idle(app, *folder);
  status.game_installed = find_game_executable(*folder / game_dir_name, simulator).has_value();
  status.install_path = path_text(*folder);
  return status;
}

}  // namespace talvenor::install

#pragma once

// Whether a simulator is installed, and what the page is shown of it.

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "core/config.hpp"

namespace talvenor::install {

struct InstallationStatus {
  std::optional<std::string> installed_version;  // as the last complete install recorded it
  bool game_installed = false;                   // tested on disk at the time of the call
  std::string install_path;                      // the install folder's text; empty when unresolved

  bool operator==(const InstallationStatus&) const = default;
};

// Keys in the order the page reads them: installed_version, game_installed, install_path.
Json installation_status_json(const InstallationStatus& status);

// The simulator's game folder holds its executable. Never fails: an install folder that
// cannot be resolved counts as not installed. The second form loads config.json itself (do
// not hold the settings lock).
bool is_game_installed(const app::App& app, const app::Config& config, SimulatorId simulator);
bool is_game_installed(const app::App& app, SimulatorId simulator);

// The status of one simulator, its version and its folder from `config` (loaded by the
// caller, who has released the settings lock since: the executable is looked up afresh).
InstallationStatus installation_status(const app::App& app, const app::Config& config, SimulatorId simulator);

}  // namespace talvenor::install

#include "install/install_dirs.hpp"

#include <mutex>
#include <system_error>

#include "core/config.hpp"
#include "platform/os_error.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

// Creates the folder with its missing parents; an existing folder is fine.
Result<fs::path> created(fs::path folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(platform::os_error_text(error));
  return folder;
}

}  // namespace

Result<fs::path> install_dir(const app::App& app, SimulatorId simulator) {
  // Asked first, also when a folder is saved: without it nothing of the launcher's works.
  auto local = app.app_local_data_dir();
  if (!local) return local;
  app::Installation installation;
  {
    std::lock_guard lock(app::config_lock());
    installation = app::installation_of(app::load_config(app), simulator);
  }
  if (installation.install_root) return *installation.install_root;
  if (simulator == SimulatorId::classic) return *local;
  return *local / next_default_dir_name;
}

Result<fs::path> ensure_install_dir(const app::App& app, SimulatorId simulator) {
  auto folder = install_dir(app, simulator);
  if (!folder) return folder;
  return created(std::move(*folder));
}

Result<fs::path> content_dir(const app::App& app, SimulatorId simulator) {
  auto folder = ensure_install_dir(app, simulator);
  if (!folder) return folder;
  return created(*folder / content_dir_name);
}

Result<fs::path> game_dir(const app::App& app, SimulatorId simulator) {
  auto folder = install_dir(app, simulator);
  if (!folder) return folder;
  return *folder / game_dir_name;
}

Result<fs::path> next_user_data_dir(const app::App& app) {
  auto local = app.app_local_data_dir();
  if (!local) return local;
  return created(*local / next_user_data_dir_name);
}

}  // namespace talvenor::install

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

app::Config loaded_config(const app::App& app) {
  std::lock_guard lock(app::config_lock());
  return app::load_config(app);
}

}  // namespace

bool is_usable_folder_path(const fs::path& path) {
  return path.is_absolute() && path.native().find('\0') == std::string::npos;
}

std::string_view folder_name_of(SimulatorId simulator) {
  return simulator == SimulatorId::next ? next_folder_name : classic_folder_name;
}

bool is_usable_install_root(const fs::path& root, SimulatorId simulator) {
  // Only the last component counts: "." or ".." before it is how the player chose the parent,
  // and the record keeps it as chosen. A last component of "." or ".." ("Talvenor Next/..")
  // fails here, and so does a player's folder, the home folder and "/".
  return is_usable_folder_path(root) && root.filename() == folder_name_of(simulator);
}

Result<fs::path> install_dir(const app::App& app, const app::Config& config, SimulatorId simulator) {
  // Asked first, also when a folder is saved: without it nothing of the launcher's works.
  auto local = app.app_local_data_dir();
  if (!local) return local;
  const app::Installation installation = app::installation_of(config, simulator);
  if (installation.install_root && is_usable_install_root(*installation.install_root, simulator)) {
    return *installation.install_root;
  }
  if (simulator == SimulatorId::classic) return *local;
  return *local / next_default_dir_name;
}

Result<fs::path> install_dir(const app::App& app, SimulatorId simulator) {
  return install_dir(app, loaded_config(app), simulator);
}

Result<fs::path> ensure_install_dir(const app::App& app, const app::Config& config, SimulatorId simulator) {
  auto folder = install_dir(app, config, simulator);
  if (!folder) return folder;
  return created(std::move(*folder));
}

Result<fs::path> ensure_install_dir(const app::App& app, SimulatorId simulator) {
  return ensure_install_dir(app, loaded_config(app), simulator);
}

Result<fs::path> content_dir(const app::App& app, const app::Config& config, SimulatorId simulator) {
  auto folder = ensure_install_dir(app, config, simulator);
  if (!folder) return folder;
  return created(*folder / content_dir_name);
}

Result<fs::path> content_dir(const app::App& app, SimulatorId simulator) {
  return content_dir(app, loaded_config(app), simulator);
}

Result<fs::path> game_dir(const app::App& app, const app::Config& config, SimulatorId simulator) {
  auto folder = install_dir(app, config, simulator);
  if (!folder) return folder;
  return *folder / game_dir_name;
}

Result<fs::path> game_dir(const app::App& app, SimulatorId simulator) {
  return game_dir(app, loaded_config(app), simulator);
}

Result<fs::path> next_user_data_dir(const app::App& app) {
  auto local = app.app_local_data_dir();
  if (!local) return local;
  return created(*local / next_user_data_dir_name);
}

}  // namespace talvenor::install

#include "install/swap_recovery.hpp"

#include <system_error>

#include "core/install_activity.hpp"
#include "install/activation.hpp"
#include "install/install_activity_guard.hpp"
#include "install/install_dirs.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

bool looks_interrupted(const fs::path& install_folder) {
  return !exists_here(install_folder / game_dir_name) && exists_here(install_folder / previous_dir_name);
}

}  // namespace

void recover_interrupted_swap(const fs::path& install_folder) {
  const fs::path game = install_folder / game_dir_name;
  const fs::path previous = install_folder / previous_dir_name;
  std::error_code ignored;
  if (exists_here(previous)) {
    if (exists_here(game)) {
      fs::remove_all(previous, ignored);
    } else {
      fs::rename(previous, game, ignored);
    }
  }
  fs::remove_all(install_folder / staging_dir_name, ignored);
}

void recover_interrupted_swap(const app::App& app, SimulatorId simulator) {
  if (auto folder = install_dir(app, simulator)) recover_interrupted_swap(*folder);
}

void recover_interrupted_swap_when_idle(const app::App& app, SimulatorId simulator) {
  if (!app.has_state<app::InstallActivity>()) return;
  auto folder = install_dir(app, simulator);
  // Looked at first without the flag, so that the view never makes an install wait.
  if (!folder || !looks_interrupted(*folder)) return;
  auto busy = begin_install_activity(app.state<app::InstallActivity>());
  if (!busy) return;
  if (looks_interrupted(*folder)) recover_interrupted_swap(*folder);
}

}  // namespace talvenor::install

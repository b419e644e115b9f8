#include "install/swap_recovery.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <utility>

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

app::Config loaded_config(const app::App& app) {
  std::lock_guard lock(app::config_lock());
  return app::load_config(app);
}

void put_previous_back(const fs::path& install_folder) {
  std::error_code ignored;
  fs::rename(install_folder / previous_dir_name, install_folder / game_dir_name, ignored);
}

}  // namespace

void recover_interrupted_swap(const fs::path& install_folder, const InstallFolderLock& lock) {
  if (looks_interrupted(install_folder)) put_previous_back(install_folder);
  if (!lock.holds(install_folder)) return;
  // Only beside a game: a `game.previous` that could not be put back is the only copy.
  if (exists_here(install_folder / game_dir_name) && exists_here(install_folder / previous_dir_name)) {
    discard_previous_tree(install_folder);
  }
  std::error_code ignored;
  fs::remove_all(install_folder / staging_dir_name, ignored);
}

Result<TakenFolder> take_install_folder(const app::App& app, app::Config loaded, SimulatorId simulator,
                                        MakeFolder make) {
  TakenFolder taken{std::move(loaded), InstallFolderLock()};
  // A location change that another process records between the load and the lock moves the
  // folder; one that keeps moving it is another launcher at work.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto folder = install_dir(app, taken.config, simulator);
    if (!folder) return taken;
    if (make == MakeFolder::yes) (void)ensure_install_dir(app, taken.config, simulator);
    auto lock = lock_install_folder(*folder);
    if (!lock) return fail(lock.error());
    app::Config again = loaded_config(app);
    if (install_dir(app, again, simulator) == folder) {
      recover_interrupted_swap(*folder, *lock);
      return TakenFolder{std::move(again), std::move(*lock)};
    }
    taken.config = std::move(again);
  }
  return fail(std::string(install_busy_text));
}

void recover_interrupted_swap_when_idle(const app::App& app, const fs::path& install_folder) {
  if (!app.has_state<app::InstallActivity>()) return;
  // Looked at first without the flag, so that the view never makes an install wait.
  if (!looks_interrupted(install_folder)) return;
  auto busy = begin_install_activity(app.state<app::InstallActivity>());
  if (!busy) return;
  auto lock = lock_install_folder(install_folder);
  if (lock && looks_interrupted(install_folder)) put_previous_back(install_folder);
}

}  // namespace talvenor::install

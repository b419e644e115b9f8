/*
 * Puts an install folder back in order after an interrupted swap, in three forms: a blocking
 * repair, one that renames doomed trees aside and removes them on a worker of the app's task
 * runtime (through set_tree_aside), and a view-time one that only renames `game.previous` back.
 * take_install_folder locks the folder that the settings name, loads the settings again under the
 * lock and runs one of the first two repairs. Both repairs put `game.previous` back before they
 * check the lock; they remove or set aside trees only when the lock holds the folder.
 */
#include "install/swap_recovery.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/install_activity.hpp"
#include "install/activation.hpp"
#include "install/install_activity_guard.hpp"
#include "install/install_dirs.hpp"
#include "platform/durable_file.hpp"
#include "platform/process_id.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& path) {
  std::error_code error;
  // symlink_status looks at a link itself, so a dangling link counts as present; any error reads
  // as absent.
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

// The process id in a discard name, when the name is one: the prefix, decimal digits, "-" and
// decimal digits.
std::optional<std::uint32_t> discard_owner(std::string_view name) {
  if (!name.starts_with(discard_name_prefix)) return {};
  name.remove_prefix(discard_name_prefix.size());
  const std::size_t dash = name.find('-');
  // Rejects an empty process id, a missing dash, more than ten digits and an empty counter:
  // ".talvenor-discard-4213-7" leaves "4213-7", dash 4, owner 4213.
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || dash + 1 == name.size()) return {};
  const auto digits = [](std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return {};
  const std::uint64_t id = std::stoull(std::string(name.substr(0, dash)));
  // Ten digits can still pass the 32-bit range (9999999999), so the value is checked after
  // parsing.
  if (id > std::numeric_limits<std::uint32_t>::max()) return {};
  return static_cast<std::uint32_t>(id);
}

// Trees that a process stopped while removing; those of a running process are its own work.
void remove_stale_discards(const fs::path& install_folder) {
  std::error_code error;
  fs::directory_iterator entries(install_folder, error);
  if (error) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return;
    const auto owner = discard_owner(entries->path().filename().native());
    // Skips names that are not discards, this process's own (its workers may still be removing
    // them) and those whose owner still runs.
    if (!owner || *owner == platform::current_process_id() || platform::process_is_running(*owner)) continue;
    std::error_code ignored;
    fs::remove_all(entries->path(), ignored);
  }
}

}  // namespace

void set_tree_aside(const app::App& app, const fs::path& tree) {
  // Shared by every call in this process; with the process id it keeps names distinct, and a name
  // already taken makes rename_no_replace answer false, so the next number is tried, up to 100
  // times.
  static std::atomic<std::uint64_t> next_number{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path aside =
        tree.parent_path() / (std::string(discard_name_prefix) + std::to_string(platform::current_process_id()) + "-" +
                              std::to_string(next_number++));
    auto moved = platform::rename_no_replace(tree, aside);
    // A rename error leaves the tree in place for the next install.
    if (!moved) return;
    if (*moved) {
      // The worker gets its own copy of the path and does the slow removal.
      app.runtime().spawn([aside] {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
      });
      return;
    }
  }
}

void recover_interrupted_swap(const fs::path& install_folder, const InstallFolderLock& lock) {
  // Putting the old tree back needs no lock: it only restores a missing `game`.
  if (looks_interrupted(install_folder)) put_previous_back(install_folder);
  // Without the lock another process may be working here, so nothing is removed.
  if (!lock.holds(install_folder)) return;
  // Only beside a game: a `game.previous` that could not be put back is the only copy.
  if (exists_here(install_folder / game_dir_name) && exists_here(install_folder / previous_dir_name)) {
    discard_previous_tree(install_folder);
  }
  std::error_code ignored;
  // Staging is removed whenever the lock is held, since no activation uses it after a restart.
  fs::remove_all(install_folder / staging_dir_name, ignored);
  remove_stale_discards(install_folder);
}

void recover_interrupted_swap_off_thread(const app::App& app, const fs::path& install_folder,
                                         const InstallFolderLock& lock) {
  if (looks_interrupted(install_folder)) put_previous_back(install_folder);
  if (!lock.holds(install_folder)) return;
  // Renames instead of removing; leftover discard trees of stopped processes are not looked for
  // here.
  if (exists_here(install_folder / staging_dir_name)) set_tree_aside(app, install_folder / staging_dir_name);
  if (exists_here(install_folder / game_dir_name) && exists_here(install_folder / previous_dir_name)) {
    set_tree_aside(app, install_folder / previous_dir_name);
  }
}

Result<TakenFolder> take_install_folder(const app::App& app, app::Config loaded, SimulatorId simulator, MakeFolder make,
                                        TreeRemoval removal) {
  // Starts from the caller's settings with an empty lock, returned as is when no folder resolves.
  TakenFolder taken{std::move(loaded), InstallFolderLock()};
  // A location change that another process records between the load and the lock moves the
  // folder; one that keeps moving it is another launcher at work.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto folder = install_dir(app, taken.config, simulator);
    // An unresolvable folder is left to the command, which fails with its own text.
    if (!folder) return taken;
    // The result is ignored: a folder that could not be made shows up in the command's later
    // steps.
    if (make == MakeFolder::yes) (void)ensure_install_dir(app, taken.config, simulator);
    auto lock = lock_install_folder(*folder);
    if (!lock) return fail(lock.error());
    app::Config again = loaded_config(app);
    // Same folder after the reload means the lock covers what the settings name; otherwise the
    // next round locks the new one. Three moves in a row end in the busy text.
    if (install_dir(app, again, simulator) == folder) {
      if (removal == TreeRemoval::here) {
        recover_interrupted_swap(*folder, *lock);
      } else {
        recover_interrupted_swap_off_thread(app, *folder, *lock);
      }
      // Returns the settings loaded under the lock, not the caller's `loaded`.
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
  // When the busy flag cannot be had, a command of this process is at work and the repair is left
  // to it.
  auto busy = begin_install_activity(app.state<app::InstallActivity>());
  if (!busy) return;
  auto lock = lock_install_folder(install_folder);
  // Looked at again under the lock, since the folder may have changed since the first look.
  if (lock && looks_interrupted(install_folder)) put_previous_back(install_folder);
}

}  // namespace talvenor::install

#pragma once

// Putting an install folder back in order after the process stopped in the middle of a swap.
// Only a swap renames `game` away, and only to `game.previous`, so an install folder without
// `game` but with `game.previous` is an interrupted swap: the old tree is still whole there,
// and the install record still names its version. A tree that is on its way out is renamed
// to `game.next` first (discard_previous_tree), so `game.previous` is never older than that.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "core/config.hpp"
#include "install/install_folder_lock.hpp"

namespace talvenor::install {

// Blocking. Renames `game.previous` back to `game` when `game` is missing. Only when `lock`
// holds the folder (no other process works in it) does it also remove what no activation is
// using any more: a `game.previous` beside an existing `game` (the swap had finished) and a
// staging tree. Failures are ignored: the next activation repeats what is left. Only for the
// holder of the install busy flag, so that no swap of this process runs beside it.
void recover_interrupted_swap(const std::filesystem::path& install_folder, const InstallFolderLock& lock);

// The same for a caller on the window's thread, which may walk no tree: what recovery would
// remove is set aside in the same folder at once (set_tree_aside) and removed on a worker of
// the app's task runtime.
void recover_interrupted_swap_off_thread(const app::App& app, const std::filesystem::path& install_folder,
                                         const InstallFolderLock& lock);

// Names a tree on its way out, in its own folder: ".talvenor-discard-<process id>-<n>". Such a
// name is never put back as a game, and one that a stopped process left behind is removed by
// the next recovery that holds the folder's lock.
inline constexpr std::string_view discard_name_prefix = ".talvenor-discard-";

// Renames `tree` to a new discard name beside it and removes that on a worker of the app's
// task runtime; the rename is all the caller's thread does. A tree that cannot be renamed
// stays where it is for the next install. Only for the holder of the folder's lock.
void set_tree_aside(const app::App& app, const std::filesystem::path& tree);

enum class MakeFolder { no, yes };
enum class TreeRemoval { here, off_this_thread };

// The settings that a command works from and the lock of the simulator's install folder that
// they name.
struct TakenFolder {
  app::Config config;
  InstallFolderLock lock;
};

// For the holder of the install busy flag, before it touches the simulator's install folder:
// locks the folder that the command's load of the settings (`loaded`) names (the busy text when another process holds
// it) and repairs an interrupted swap there. A folder that does not exist yet has no lock file, so an install and a
// location change in two processes would both pass it: both make the folder first (MakeFolder::yes), and the settings
// are loaded again once it is locked, so that the command never works from a record that another process changed before
// the lock was had. A folder that cannot be resolved or made is left to the command's own steps, which fail with its
// text.
Result<TakenFolder> take_install_folder(const app::App& app, app::Config loaded, SimulatorId simulator, MakeFolder make,
                                        TreeRemoval removal = TreeRemoval::here);

// For the account state view, on the window's thread: when the folder looks like an
// interrupted swap and neither a command of this process nor another process works in it,
// renames `game.previous` back. It never waits and never removes anything; what is left goes
// with the next command that takes the folder.
void recover_interrupted_swap_when_idle(const app::App& app, const std::filesystem::path& install_folder);

}  // namespace talvenor::install

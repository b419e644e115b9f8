#pragma once

// Putting an install folder back in order after the process stopped in the middle of a swap.
// Only a swap renames `game` away, and only to `game.previous`, so an install folder without
// `game` but with `game.previous` is an interrupted swap: the old tree is still whole there,
// and the install record still names its version. A tree that is on its way out is renamed
// to `game.next` first (discard_previous_tree), so `game.previous` is never older than that.

#include <filesystem>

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

// For the holder of the install busy flag, before it touches the simulator's install folder:
// locks the folder (the busy text when another process holds it) and repairs an interrupted
// swap there. The folder comes from the command's own load of the settings (`config`). A folder
// that cannot be resolved is left to the command's own steps, which fail with the resolver's
// text.
Result<InstallFolderLock> take_install_folder(const app::App& app, const app::Config& config, SimulatorId simulator);

// For the account state view, on the window's thread: when the folder looks like an
// interrupted swap and neither a command of this process nor another process works in it,
// renames `game.previous` back. It never waits and never removes anything; what is left goes
// with the next command that takes the folder.
void recover_interrupted_swap_when_idle(const app::App& app, const std::filesystem::path& install_folder);

}  // namespace talvenor::install

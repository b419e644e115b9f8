#pragma once

// Putting an install folder back in order after the process stopped in the middle of a swap.
// Only a swap renames `game` away, and only to `game.previous`, so an install folder without
// `game` but with `game.previous` is an interrupted swap: the old tree is still whole there,
// and the install record still names its version.

#include <filesystem>

#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"

namespace talvenor::install {

// Blocking. Renames `game.previous` back to `game` when `game` is missing; removes a
// `game.previous` beside an existing `game` (the swap had finished) and a staging tree that
// no activation is filling. Failures are ignored: the next activation repeats what is left.
// Only for the holder of the install busy flag, so that no swap runs beside it.
void recover_interrupted_swap(const std::filesystem::path& install_folder);

// recover_interrupted_swap for the simulator's install folder (loads config.json itself: do
// not hold the settings lock). For the holder of the install busy flag.
void recover_interrupted_swap(const app::App& app, SimulatorId simulator);

// For callers that do not hold the busy flag (the account state view): when the folder looks
// like an interrupted swap, takes the flag for the repair; when an install holds it, leaves
// the folder to that install, which repairs it at its start.
void recover_interrupted_swap_when_idle(const app::App& app, SimulatorId simulator);

}  // namespace talvenor::install

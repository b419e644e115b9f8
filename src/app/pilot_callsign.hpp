#pragma once

// The callsign that a game launch writes into its handoff file, taken from the same source
// that answers the page's pilot-record request.

#include "core/app_handle.hpp"
#include "install/game_launch.hpp"

namespace talvenor::app {

// Hands over the active pilot's callsign, or the empty text when there is no record or it
// cannot be obtained: a pilot service that is down never stops a launch.
install::CallsignSource pilot_callsign_source(const App& app);

}  // namespace talvenor::app

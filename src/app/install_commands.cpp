// The commands of game installation and launch: their arguments, in the order they are read,
// and where each runs.

#include "app/router.hpp"

namespace talvenor::app {

void register_install_commands(Router&) {}

}  // namespace talvenor::app

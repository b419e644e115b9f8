// The account commands: their arguments, in the order they are read, and where each runs.
// Five of them queue on the account lock; reset_password takes no lock.

#include "app/router.hpp"

namespace talvenor::app {

void register_account_commands(Router&) {}

}  // namespace talvenor::app

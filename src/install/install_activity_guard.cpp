/*
 * Takes the install busy flag in one attempt and wraps it in a guard that clears it.
 */
#include "install/install_activity_guard.hpp"

#include <string>

namespace talvenor::install {

Result<InstallActivityGuard> begin_install_activity(app::InstallActivity& activity) {
  if (!activity.try_take()) return fail(std::string(install_busy_text));
  return InstallActivityGuard(activity);
}

}  // namespace talvenor::install

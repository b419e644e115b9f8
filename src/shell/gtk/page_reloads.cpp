/*
 * Allows at most limit reloads in a row; the count restarts once a load has run for settled.
 */
#include "shell/gtk/page_reloads.hpp"

namespace talvenor::shell::gtk {

bool PageReloads::reload_after_end(Clock::time_point now) {
  if (in_a_row_ > 0 && now - last_load_ >= settled_) in_a_row_ = 0;
  if (in_a_row_ >= limit_) return false;
  ++in_a_row_;
  return true;
}

}  // namespace talvenor::shell::gtk

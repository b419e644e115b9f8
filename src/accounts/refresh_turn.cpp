#include "accounts/refresh_turn.hpp"

#include "core/config.hpp"
#include "platform/file_lock_wait.hpp"

namespace talvenor::accounts {
namespace {

// Beside config.json, whose saved tokens the turn guards (a home shared by several computers
// shares both).
constexpr const char* refresh_lock_name = "sign-in-refresh.lock";

}  // namespace

Result<RefreshTurn> take_refresh_turn(const app::App& app) {
  auto settings = app::config_path(app);
  // Without a settings folder there is no saved token to guard.
  if (!settings) return RefreshTurn(std::nullopt);
  auto lock = platform::lock_until(settings->parent_path() / refresh_lock_name,
                                   std::chrono::steady_clock::now() + refresh_turn_wait);
  if (!lock) return fail(refresh_busy_text);
  return RefreshTurn(std::move(lock));
}

}  // namespace talvenor::accounts

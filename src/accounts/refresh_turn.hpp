#pragma once

// Refreshes of saved sign-ins take turns across every launcher process on one home. A refresh
// token is single use, and the service takes a spent one sent again for a stolen one: it
// revokes every token descended from that sign-in, the one another launcher has just saved
// included. So a refresh reads the saved token and saves its successor within one turn, and
// the next launcher's refresh, in its own turn, reads that successor.
//
// A turn of its own, not the settings lock: a turn lasts as long as the service takes to
// answer, and nothing but another refresh waits for it. Taken only on worker threads.

#include <chrono>
#include <optional>

#include "base/result.hpp"
#include "core/app_handle.hpp"
#include "platform/file_lock.hpp"

namespace talvenor::accounts {

// How long a refresh waits for another launcher's (which waits for the service at most about
// this long itself before it gives up).
inline constexpr std::chrono::seconds refresh_turn_wait{30};
inline constexpr const char* refresh_busy_text = "Another Talvenor Launcher is renewing the sign-in. Try again.";

class RefreshTurn {
 public:
  explicit RefreshTurn(std::optional<platform::FileLock> lock) : lock_(std::move(lock)) {}

 private:
  std::optional<platform::FileLock> lock_;  // none where the settings folder cannot be had
};

// Fails with refresh_busy_text when another launcher keeps its turn past refresh_turn_wait.
// Where the file system gives no locks at all, the turn is had without one, as the settings
// changes are.
Result<RefreshTurn> take_refresh_turn(const app::App& app);

}  // namespace talvenor::accounts

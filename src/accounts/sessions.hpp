#pragma once

// Managed state: the one current session. The mutex is held only to read, replace or clear
// it, never across a wait.

#include <mutex>
#include <optional>

#include "accounts/session.hpp"

namespace talvenor::accounts {

struct Sessions {
  std::mutex mutex;
  std::optional<Session> current;
};

}  // namespace talvenor::accounts

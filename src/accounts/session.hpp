#pragma once

#include <cstdint>
#include <string>

namespace talvenor::accounts {

// The current sign-in, held only in memory.
struct Session {
  std::string email;
  std::string access_token;
  std::string refresh_token;     // empty when the service sent none
  std::uint64_t expires_at = 0;  // Unix time in seconds
};

}  // namespace talvenor::accounts

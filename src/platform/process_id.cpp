#include "platform/process_id.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace talvenor::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_running(std::uint32_t process_id) {
  // An id that is no process's (0 and above pid_t's range) would signal a group or fail.
  if (process_id == 0 || process_id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno != ESRCH;
}

}  // namespace talvenor::platform

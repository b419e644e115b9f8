#pragma once

#include <cstdint>

namespace talvenor::platform {

// The launcher's own process id, as it is written into per-process file names.
std::uint32_t current_process_id();

// False only when no process of that id exists any more; one that exists but belongs to
// someone else counts as running.
bool process_is_running(std::uint32_t process_id);

}  // namespace talvenor::platform

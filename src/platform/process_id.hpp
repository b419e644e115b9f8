#pragma once

#include <cstdint>

namespace talvenor::platform {

// The launcher's own process id, as it is written into per-process file names.
std::uint32_t current_process_id();

}  // namespace talvenor::platform

#pragma once

// Starting other programs (posix_spawn underneath). The child inherits the launcher's
// environment, standard output and standard error and no other descriptor; its standard input
// is /dev/null; signal handling is reset to the defaults for it.
// Failures carry the operating system's error text ("{} (os error {})").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace talvenor::platform {

// Starts `program` with `args` (argv[0] is the program's path) in the launcher's working
// folder and waits until it exits. Gives its exit code; a child ended by a signal gives
// 128 plus the signal number, as shells report it.
Result<std::int32_t> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts `program` with `args` in `working_folder` and does not wait for it. The process is
// reaped in the background when it ends, so it never lingers as a zombie.
Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::filesystem::path& working_folder);

}  // namespace talvenor::platform

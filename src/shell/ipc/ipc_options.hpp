#pragma once

// The options of launcher-ipc: where the outside services are. Each defaults to the build
// profile's value; the launcher itself reads no option.

#include <span>
#include <string_view>

#include "app/state/app_handle.hpp"
#include "base/result.hpp"

namespace talvenor::shell::ipc {

// Reads `--auth-base-url URL`, `--game-base-url URL`, `--password-reset-url URL` and
// `--publishable-key KEY` (also as `--name=value`) on top of the build's settings.
Result<app::ServiceSettings> parse_options(std::span<const std::string_view> arguments);

}  // namespace talvenor::shell::ipc

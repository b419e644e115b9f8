#pragma once

// The options of launcher-ipc: where the outside services are. Each defaults to the build
// profile's value; the launcher itself reads no option.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/app_handle.hpp"

namespace talvenor::shell::ipc {

// The self-updater's endpoint template and public key, moved for tests of the update sequence.
struct UpdaterOverrides {
  std::optional<std::string> endpoint;
  std::optional<std::string> pubkey;
};

// Reads `--auth-base-url URL`, `--game-base-url URL`, `--password-reset-url URL` and
// `--publishable-key KEY` (also as `--name=value`) on top of the build's settings, and, when
// `updater` is given, `--updater-endpoint TEMPLATE` and `--updater-pubkey KEY` into it.
Result<app::ServiceSettings> parse_options(std::span<const std::string_view> arguments,
                                           UpdaterOverrides* updater = nullptr);

}  // namespace talvenor::shell::ipc

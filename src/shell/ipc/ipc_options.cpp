/*
 * Builds service settings from the command line on top of the build's values. Each option is
 * `--name value` or `--name=value`, a later repeat overwrites an earlier one, and an unknown name
 * or a missing value ends parsing with an error text.
 */
#include "shell/ipc/ipc_options.hpp"

#include <fmt/format.h>

#include <string>

namespace talvenor::shell::ipc {
namespace {

constexpr std::string_view unknown_option_text = "unknown option {}";
constexpr std::string_view missing_value_text = "option {} needs a value";

std::string* setting_of(app::ServiceSettings& settings, std::string_view name) {
  if (name == "--auth-base-url") return &settings.auth_base_url;
  if (name == "--game-base-url") return &settings.game_base_url;
  if (name == "--password-reset-url") return &settings.password_reset_url;
  if (name == "--publishable-key") return &settings.auth_publishable_key;
  return nullptr;
}

}  // namespace

Result<app::ServiceSettings> parse_options(std::span<const std::string_view> arguments, UpdaterOverrides* updater) {
  app::ServiceSettings settings = app::ServiceSettings::from_build();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> value;
    // Splitting at the first '=' keeps the rest whole: `--publishable-key=a=b` gets `a=b`, and
    // `--name=` gives an empty value.
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    std::string* setting = setting_of(settings, name);
    std::optional<std::string>* override_slot = nullptr;
    // Without an UpdaterOverrides, these two names are unknown options.
    if (updater != nullptr && name == "--updater-endpoint") override_slot = &updater->endpoint;
    if (updater != nullptr && name == "--updater-pubkey") override_slot = &updater->pubkey;
    if (setting == nullptr && override_slot == nullptr)
      return fail(fmt::format(fmt::runtime(unknown_option_text), name));
    if (!value) {
      if (i + 1 >= arguments.size()) return fail(fmt::format(fmt::runtime(missing_value_text), name));
      // The next argument is taken even when it looks like an option: `--auth-base-url
      // --game-base-url` sets the auth URL to `--game-base-url`.
      value = arguments[++i];
    }
    if (override_slot != nullptr) {
      *override_slot = std::string(*value);
    } else {
      *setting = std::string(*value);
    }
  }
  return settings;
}

}  // namespace talvenor::shell::ipc

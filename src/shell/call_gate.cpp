#include "shell/call_gate.hpp"

#include <fmt/format.h>

namespace talvenor::shell {
namespace {

constexpr std::string_view not_allowed_text = "Command {} not allowed by ACL";
constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace

// Until the permission table is part of the context, only the rule for the launcher's own
// commands is known: they pass from the launcher's own page and from nowhere else. Extension
// commands are handed on; the backend decides what it can serve.
Result<CallRoute> gate_call(const app::AppContext&, std::string_view command, const PageOrigin& origin) {
  if (command.starts_with(plugin_prefix)) return CallRoute::extension;
  if (!origin.local) return fail(fmt::format(fmt::runtime(not_allowed_text), command));
  return CallRoute::router;
}

}  // namespace talvenor::shell

/*
 * Implements the channel reader of a call and the extension command table. add stores each body
 * under its plugin key and replaces an earlier entry with the same key. find looks up a called key
 * without copying it. ExtensionCall::channel turns a {"$channel": id} argument into a Channel
 * bound to the call's page.
 */
#include "shell/common/extension.hpp"

#include <fmt/format.h>

#include "app/context/permission_table.hpp"

namespace talvenor::shell {

Result<Channel> ExtensionCall::channel(std::string_view key) const {
  const auto invalid = [&](std::string_view reason) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  const auto it = args.find(key);
  if (it == args.end()) return invalid(fmt::format("command {} missing required key {}", command, key));
  const Json& value = *it;
  // A bare number is refused, and so is an object whose marker is missing, negative or not an
  // integer.
  if (!value.is_object() || !value.contains(channel_marker) ||
      !value[std::string(channel_marker)].is_number_unsigned()) {
    return invalid("expected a channel");
  }
  if (page == nullptr) return invalid("no page to send to");
  return Channel(*page, value[std::string(channel_marker)].get<std::uint64_t>());
}

void ExtensionCommands::add(std::string_view part, std::string_view command, app::Runs runs, ExtensionBody body) {
  entries_.insert_or_assign(app::plugin_key(part, command), Entry{runs, std::move(body)});
}

const ExtensionCommands::Entry* ExtensionCommands::find(std::string_view key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace talvenor::shell

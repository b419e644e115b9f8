/*
 * Builds the command permission table from build constants and decides whether a page call may
 * run. build_permission_table gives every grant line the configured window patterns and page
 * context, keyed by plugin_key. Each scope line carrying a number goes into that numbered command
 * scope; the others go into the global scope of their part. check_permission first lets local
 * calls of the launcher's own commands through. Otherwise a matching deny refuses the call, and
 * matching allows are required, with their scopes collected into the answer.
 */
#include "app/context/permission_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "talvenor/launcher_config.hpp"

namespace talvenor::app {

std::string not_allowed_by_acl_text(std::string_view command) {
  return fmt::format(fmt::runtime(not_allowed_by_acl_format), command);
}

std::string plugin_key(std::string_view part, std::string_view command) {
  return fmt::format("{}{}|{}", plugin_prefix, part, command);
}

std::string_view plugin_part(std::string_view command) {
  // Gives an empty part when the prefix is missing or no '|' follows the part.
  if (!command.starts_with(plugin_prefix)) return {};
  command.remove_prefix(plugin_prefix.size());
  const auto bar = command.find('|');
  return bar == std::string_view::npos ? std::string_view{} : command.substr(0, bar);
}

PermissionTable build_permission_table() {
  PermissionTable table;
  const std::vector<std::string> windows(std::begin(config::grant_windows), std::end(config::grant_windows));
  const PageContext context = config::grant_local ? PageContext::local : PageContext::remote;
  for (const auto& line : config::grant_lines) {
    CommandGrant grant{windows, {}, context, std::nullopt};
    // A scope number of 0 means the grant has no scope.
    if (line.scope != 0) grant.scope = line.scope;
    table.allowed_commands[plugin_key(line.part, line.command)].push_back(std::move(grant));
  }
  for (const auto& line : config::scope_lines) {
    Json value = Json::object();
    value["url"] = std::string(line.url);
    if (line.scope != 0) {
      table.command_scopes[line.scope].allow.push_back(std::move(value));
    } else {
      table.global_scopes[std::string(line.part)].allow.push_back(std::move(value));
    }
  }
  // Leaves the launcher's own commands from local pages outside the table; check_permission passes
  // them without a lookup.
  table.own_commands_governed = false;
  return table;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: linear enough for short patterns and labels.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_applies(const CommandGrant& grant, const CallOrigin& origin) {
  // A local grant applies only to local origins, and a remote grant only to remote ones.
  const bool context_matches = (grant.context == PageContext::local) == origin.local;
  if (!context_matches) return false;
  const auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return wildcard_match(pattern, label); });
  };
  // A match on either the window label or the webview label is enough.
  return matches(grant.window_patterns, origin.window) || matches(grant.webview_patterns, origin.webview);
}

std::vector<CommandGrant> applying(const std::map<std::string, std::vector<CommandGrant>>& commands,
                                   std::string_view command, const CallOrigin& origin) {
  std::vector<CommandGrant> kept;
  const auto it = commands.find(std::string(command));
  if (it == commands.end()) return kept;
  for (const auto& grant : it->second) {
    if (grant_applies(grant, origin)) kept.push_back(grant);
  }
  return kept;
}

void append(ScopeGrant& into, const ScopeGrant& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

Result<Permitted> check_permission(const PermissionTable& table, std::string_view command, const CallOrigin& origin) {
  // Only unprefixed commands from local pages skip the check, and only while own_commands_governed
  // is false.
  if (!command.starts_with(plugin_prefix) && origin.local && !table.own_commands_governed) {
    return Permitted{true, {}, {}};
  }
  // Any applying deny wins, even when allows also apply.
  if (!applying(table.denied_commands, command, origin).empty()) return fail(not_allowed_by_acl_text(command));
  auto grants = applying(table.allowed_commands, command, origin);
  if (grants.empty()) return fail(not_allowed_by_acl_text(command));

  // The scope is the union of the numbered scopes of every applying grant, plus the global scope
  // of the command's part. Allow and deny lists are concatenated, and duplicates are kept.
  Permitted permitted{false, std::move(grants), {}};
  for (const auto& grant : permitted.grants) {
    if (!grant.scope) continue;
    if (const auto it = table.command_scopes.find(*grant.scope); it != table.command_scopes.end()) {
      append(permitted.scope, it->second);
    }
  }
  // A command without the plugin form looks up the empty part name here.
  if (const auto it = table.global_scopes.find(std::string(plugin_part(command))); it != table.global_scopes.end()) {
    append(permitted.scope, it->second);
  }
  return permitted;
}

}  // namespace talvenor::app

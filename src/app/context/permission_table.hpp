#pragma once

// The page's permission table: which commands of the shell and of its extensions the page may
// call, from which window and kind of page, and the scope values that go with a call. Pure
// data, fixed at build time; both shell backends check every call against it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace talvenor::app {

// "Command {} not allowed by ACL", the slot holding the command name as called.
inline constexpr std::string_view not_allowed_by_acl_format = "Command {} not allowed by ACL";
std::string not_allowed_by_acl_text(std::string_view command);

// Commands of the shell and its extensions are addressed as "plugin:" part "|" command.
inline constexpr std::string_view plugin_prefix = "plugin:";
std::string plugin_key(std::string_view part, std::string_view command);

enum class PageContext { local, remote };

// One way in which a command is allowed.
struct CommandGrant {
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  PageContext context = PageContext::local;
  std::optional<std::uint64_t> scope;
};

// Allowed and denied scope values; the opener reads each as {"url": pattern}.
struct ScopeGrant {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::uint64_t, ScopeGrant> command_scopes;
  std::map<std::string, ScopeGrant> global_scopes;
  bool own_commands_governed = false;
};

// The table of this build, resolved from the grants of launcher.conf.json.
PermissionTable build_permission_table();

// Where a call comes from: the labels of the window and the web view hosting the calling page,
// and whether that page is the launcher's own (served from the embedded assets).
struct CallOrigin {
  std::string window;
  std::string webview;
  bool local = false;
};

// What a passed call runs with.
struct Permitted {
  bool own_command = false;          // one of the launcher's own: goes to the command router
  std::vector<CommandGrant> grants;  // the grants that applied (none for an own command)
  ScopeGrant scope;                  // the command scopes of those grants, then the part's global scope
};

// The check the shell makes for every call of the page.
Result<Permitted> check_permission(const PermissionTable& table, std::string_view command, const CallOrigin& origin);

// A wildcard pattern over a whole text: "*" matches any run of characters ("/" included);
// every other character matches itself, letter case included.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The part name of a "plugin:" key ("opener" of "plugin:opener|open_url"); empty otherwise.
std::string_view plugin_part(std::string_view command);

}  // namespace talvenor::app

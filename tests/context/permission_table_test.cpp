/*
 * Checks the permission table built into the launcher: which command keys it grants and to which
 * origin, the URL scopes attached to the opener, how check_permission answers a command from a
 * given window and page, and how opener URLs match allow and deny patterns. A shared table is
 * built once, and each test reads it through plain lookups and checks. Wildcard matching is tested
 * on its own at the end.
 */
#include "app/context/permission_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/common/opener_scope.hpp"

namespace talvenor::app {
namespace {

// Built on first use and then shared by every test in this file.
const PermissionTable& table() {
  static const PermissionTable built = build_permission_table();
  return built;
}

// The main window's local page; the third field set to false marks a remote page in the cases
// below.
const CallOrigin main_local{"main", "main", true};

TEST(PermissionTable, HoldsExactlyTheGrantedKeys) {
  std::size_t grants = 0;
  std::map<std::string, std::size_t> per_part;
  for (const auto& [key, list] : table().allowed_commands) {
    grants += list.size();
    // Counts keys per plugin_part; the expected per-part counts add up to the 101 keys.
    ++per_part[std::string(plugin_part(key))];
    for (const auto& grant : list) {
      EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webview_patterns.empty()) << key;
      EXPECT_EQ(grant.context, PageContext::local) << key;
    }
  }
  EXPECT_EQ(table().allowed_commands.size(), 101u);
  // 102 grants over 101 keys, because open_url alone holds two grants.
  EXPECT_EQ(grants, 102u);
  const std::map<std::string, std::size_t> expected{
      {"app", 8},     {"dialog", 1},    {"event", 4}, {"image", 5},   {"menu", 22},   {"opener", 2}, {"path", 8},
      {"process", 2}, {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_part, expected);
  EXPECT_TRUE(table().denied_commands.empty());
  EXPECT_FALSE(table().own_commands_governed);

  const auto& open_url = table().allowed_commands.at("plugin:opener|open_url");
  ASSERT_EQ(open_url.size(), 2u);
  EXPECT_FALSE(open_url[0].scope.has_value());
  // The second open_url grant names command scope 1, the scope checked below.
  EXPECT_EQ(open_url[1].scope, std::optional<std::uint64_t>(1));
}

TEST(PermissionTable, Scopes) {
  ASSERT_EQ(table().command_scopes.size(), 1u);
  const ScopeGrant& site = table().command_scopes.at(1);
  ASSERT_EQ(site.allow.size(), 1u);
  EXPECT_TRUE(site.allow[0].at("url").get<std::string>().ends_with("/*"));
  EXPECT_TRUE(site.deny.empty());

  ASSERT_EQ(table().global_scopes.size(), 1u);
  const ScopeGrant& opener = table().global_scopes.at("opener");
  std::vector<std::string> urls;
  urls.reserve(opener.allow.size());
  // Compared as compact JSON text, so both the patterns and their order matter.
  for (const auto& value : opener.allow) urls.push_back(to_compact(value));
  EXPECT_EQ(urls, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                                            R"({"url":"https://*"})"}));
}

TEST(PermissionTable, ChecksCalls) {
  struct Case {
    const char* command;
    CallOrigin origin;
    bool allowed;
    bool own;
  };
  const CallOrigin other_window{"settings", "settings", true};
  const CallOrigin remote_main{"main", "main", false};
  // Only keys listed in the table pass: window title and inner_size are allowed, set_title and
  // close are not.
  const Case cases[] = {
      {"plugin:dialog|open", main_local, true, false},
      {"plugin:dialog|save", main_local, false, false},
      {"plugin:dialog|message", main_local, false, false},
      {"plugin:window|title", main_local, true, false},
      {"plugin:window|inner_size", main_local, true, false},
      {"plugin:window|set_title", main_local, false, false},
      {"plugin:window|start_dragging", main_local, false, false},
      {"plugin:window|close", main_local, false, false},
      {"plugin:app|version", main_local, true, false},
      {"plugin:app|name", main_local, true, false},
      {"plugin:app|app_hide", main_local, false, false},
      {"plugin:opener|reveal_item_in_dir", main_local, true, false},
      {"plugin:opener|open_path", main_local, false, false},
      {"plugin:process|exit", main_local, true, false},
      {"plugin:process|restart", main_local, true, false},
      {"plugin:event|listen", main_local, true, false},
      {"plugin:updater|download_and_install", main_local, true, false},
      {"plugin:resources|close", main_local, true, false},
      // Letter case and the exact key count.
      {"plugin:Dialog|open", main_local, false, false},
      {"plugin:dialog|open ", main_local, false, false},
      // Another window, a remote page.
      {"plugin:dialog|open", other_window, false, false},
      {"plugin:event|listen", remote_main, false, false},
      // The launcher's own commands: no lookup from the own page, refused from any other.
      {"auth_state", main_local, true, true},
      {"no_such_command", main_local, true, true},
      {"auth_state", remote_main, false, false},
  };
  for (const auto& c : cases) {
    const auto result = check_permission(table(), c.command, c.origin);
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " from " << c.origin.window;
    if (result) {
      EXPECT_EQ(result->own_command, c.own) << c.command;
    } else {
      // A refusal names the command exactly as it was given.
      EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(PermissionTable, OpenerUrls) {
  const auto permitted = check_permission(table(), "plugin:opener|open_url", main_local);
  ASSERT_TRUE(permitted);
  // open_url's two grants, one with no scope and one with command scope 1.
  ASSERT_EQ(permitted->grants.size(), 2u);
  // Command scope 1 first, then the opener's global scope.
  ASSERT_EQ(permitted->scope.allow.size(), 5u);

  struct Case {
    const char* url;
    bool names_program;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/some/page?x=1", false, true},
      {"https://talvenor.com/pilots/42", false, true},
      {"http://127.0.0.1:8080/", false, true},
      {"mailto:support@talvenor.com", false, true},
      {"tel:+3612345678", false, true},
      {"file:///etc/passwd", false, false},
      {"HTTPS://example.org/", false, false},
      {"javascript:alert(1)", false, false},
      {"https://example.org/", true, false},
  };
  for (const auto& c : cases) {
    const auto opened = shell::check_open_url(permitted->scope, c.url, c.names_program);
    EXPECT_EQ(opened.has_value(), c.allowed) << c.url;
    if (!opened) {
      EXPECT_EQ(opened.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

TEST(PermissionTable, OpenerDenyListWins) {
  ScopeGrant scope;
  scope.allow.push_back(Json::parse(R"({"url": "https://*"})"));
  scope.deny.push_back(Json::parse(R"({"url": "https://blocked.example/*"})"));
  // A URL that matches both lists is refused, so deny entries take precedence over allow.
  EXPECT_TRUE(shell::check_open_url(scope, "https://fine.example/", false));
  EXPECT_FALSE(shell::check_open_url(scope, "https://blocked.example/x", false));
}

TEST(WildcardMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // '*' matches any run of characters, including none and slashes; matching is case-sensitive, and
  // an empty pattern matches only empty text.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"*", "", true},
      {"https://*", "https://", true},
      {"https://*", "https:/", false},
      {"a*b*c", "a/x/b/y/c", true},
      {"a*b*c", "a/x/b/y/d", false},
      {"*.com/*", "x.com/y", true},
      {"**", "anything", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace talvenor::app

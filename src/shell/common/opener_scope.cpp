#include "shell/common/opener_scope.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace talvenor::shell {

std::string not_allowed_to_open_url_text(std::string_view url) {
  return fmt::format(fmt::runtime(not_allowed_to_open_url_format), url);
}

namespace {

// A scope value is {"url": pattern} with an optional "app" naming the program to open with; an
// allowed value applies only to calls that name a program exactly when it does.
bool pattern_matches(const Json& value, std::string_view url) {
  if (!value.is_object()) return false;
  const auto pattern = value.find("url");
  if (pattern == value.end() || !pattern->is_string()) return false;
  return app::wildcard_match(pattern->get_ref<const std::string&>(), url);
}

bool value_matches(const Json& value, std::string_view url, bool names_program) {
  return pattern_matches(value, url) && value.contains("app") == names_program;
}

}  // namespace

Result<void> check_open_url(const app::ScopeGrant& scope, std::string_view url, bool names_program) {
  const auto matches = [&](const Json& value) { return value_matches(value, url, names_program); };
  const bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(), matches);
  // A denied pattern refuses the URL whichever program the call names.
  const bool denied =
      std::any_of(scope.deny.begin(), scope.deny.end(), [&](const Json& value) { return pattern_matches(value, url); });
  if (!allowed || denied) return fail(not_allowed_to_open_url_text(url));
  return {};
}

}  // namespace talvenor::shell

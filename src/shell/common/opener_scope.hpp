#pragma once

// Which URLs the opener may open: a URL passes when it matches an allowed pattern of the
// call's scope values and no denied one. The scope values name no program, so a call that
// names one is refused too.

#include <string>
#include <string_view>

#include "app/context/permission_table.hpp"
#include "base/result.hpp"

namespace talvenor::shell {

// "Not allowed to open url {}", the slot holding the URL.
inline constexpr std::string_view not_allowed_to_open_url_format = "Not allowed to open url {}";
std::string not_allowed_to_open_url_text(std::string_view url);

Result<void> check_open_url(const app::ScopeGrant& scope, std::string_view url, bool names_program);

}  // namespace talvenor::shell

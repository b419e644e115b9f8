#pragma once

// The check every call of the page passes before anything runs it, shared by both backends:
// the launcher's own commands go to the command router, the shell's and its extensions'
// commands ("plugin:" part "|" name) to the extension that serves them, and anything the
// permission table refuses is answered "Command {} not allowed by ACL".

#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "base/result.hpp"

namespace talvenor::shell {

// Where a call comes from: the label of the calling window and whether its page is the
// launcher's own (served from the embedded assets).
struct PageOrigin {
  std::string window = "main";
  bool local = true;
};

enum class CallRoute { router, extension };

Result<CallRoute> gate_call(const app::AppContext& context, std::string_view command, const PageOrigin& origin);

}  // namespace talvenor::shell

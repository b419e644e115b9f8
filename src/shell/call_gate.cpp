#include "shell/call_gate.hpp"

namespace talvenor::shell {

// The permission table decides; the launcher's own commands pass from the launcher's own page
// without a lookup, and everything else needs a grant for the window and the kind of page.
Result<CallRoute> gate_call(const app::AppContext& context, std::string_view command, const PageOrigin& origin) {
  auto permitted =
      app::check_permission(context.permissions, command, app::CallOrigin{origin.window, origin.window, origin.local});
  if (!permitted) return fail(permitted.error());
  return permitted->own_command ? CallRoute::router : CallRoute::extension;
}

}  // namespace talvenor::shell

#pragma once

// The scripts the window adds to its page before any page script runs.

#include <string_view>

namespace talvenor::shell::gtk {

// Name of the script message handler that receives the page's calls.
inline constexpr std::string_view message_handler_name = "talvenor";

// Defines window.__TALVENOR__, the page's side of the bridge (docs/bridge.md).
extern const std::string_view bridge_script;

// The opener's link-click rule: http, https, mailto and tel links that target a new window, or
// that are clicked with Ctrl or Shift held, open in the system's default handler.
extern const std::string_view link_click_script;

}  // namespace talvenor::shell::gtk

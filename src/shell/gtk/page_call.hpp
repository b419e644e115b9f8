#pragma once

// Which messages of the web view are calls of the launcher's own page, and where the window may
// navigate. The main frame holds the launcher's own page for the window's whole life; a frame
// inside it, or a page that is not the launcher's, must never pass as that page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace talvenor::shell::gtk {

// The launcher's own page: its plain custom scheme (and a development build's server).
bool is_local_uri(std::string_view uri);

// A fresh secret for one window, known only to the bridge script of its main frame.
std::string new_bridge_key();
// The bridge script with `key` in place of its marker.
std::string bridge_script_with_key(std::string_view script, std::string_view key);

struct PageCall {
  std::uint64_t id;
  std::optional<std::string> command;  // none: the call names no command
  Json args;
  bool local;
};

// The call in one message. None when the message is not a call record of the main frame's
// bridge (no id to answer, or not the window's key: another frame sent it, and answering would
// settle a call of the main frame's page). `local` when the main frame shows the launcher's page.
std::optional<PageCall> read_page_call(std::string_view message, std::string_view key, const char* main_frame_uri);

}  // namespace talvenor::shell::gtk

#pragma once

// The line protocol of launcher-ipc. One JSON object per input line:
//   {"id": <any JSON>, "cmd": "<name>", "args": <any JSON, absent means {}>,
//    "bytes": true|false, "origin": "local"|"remote", "window": "<label>"}
// and one JSON object per output line: a settled call {"id", "ok": true, "value"} or
// {"id", "ok": false, "error"}, or an event {"event", "payload"}.

#include <optional>
#include <string>
#include <string_view>

#include "app/command_call.hpp"
#include "base/json.hpp"
#include "shell/call_gate.hpp"

namespace talvenor::shell::ipc {

struct Request {
  Json id;
  std::string command;
  app::Payload payload;
  PageOrigin origin;
};

// Why a line is not a request, and the id it carried when it had one, so that the error line
// can still settle that id.
struct LineProblem {
  Json id;  // null when the line had none
  std::string text;
};

std::expected<Request, LineProblem> parse_request(std::string_view line);

std::string settled_line(const Json& id, bool ok, const Json& value);
std::string event_line(std::string_view event, const Json& payload);

}  // namespace talvenor::shell::ipc

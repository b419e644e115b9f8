/*
 * Turns one input line into a Request and formats output lines. Checks run in a fixed order: JSON,
 * object, id, cmd, bytes flag, args, origin, window. The first failure returns a LineProblem whose
 * id is null before the id has been read and is the line's own id after that, so the error line
 * can still settle that call. Every problem text starts with the launcher-ipc prefix.
 */
#include "shell/ipc/ipc_protocol.hpp"

#include <fmt/format.h>

namespace talvenor::shell::ipc {
namespace {

constexpr std::string_view problem_prefix = "launcher-ipc: ";
constexpr std::string_view not_json_text = "the line is not JSON: {}";
constexpr std::string_view not_object_text = "the line is not a JSON object";
constexpr std::string_view missing_id_text = "the line has no \"id\"";
constexpr std::string_view bad_cmd_text = "\"cmd\" must be a string";
constexpr std::string_view bad_bytes_flag_text = "\"bytes\" must be true or false";
constexpr std::string_view bad_bytes_text =
    "with \"bytes\": true, \"args\" must be a string or an array of numbers from 0 to 255";
constexpr std::string_view bad_origin_text = "\"origin\" must be \"local\" or \"remote\"";
constexpr std::string_view bad_window_text = "\"window\" must be a string";

std::unexpected<LineProblem> problem(Json id, std::string_view text) {
  return std::unexpected(LineProblem{std::move(id), std::string(problem_prefix) + std::string(text)});
}

// The raw payload: the bytes of a string, or an array of byte values.
std::optional<app::Bytes> bytes_of(const Json& args) {
  // Absent or null args gives an empty payload, and a string gives its stored bytes. An array must
  // hold only unsigned integers up to 255: [0, 255] gives two bytes, while [256], [-1] or [1.5]
  // rejects the whole payload.
  app::Bytes bytes;
  if (args.is_null()) return bytes;
  if (args.is_string()) {
    const auto& text = args.get_ref<const std::string&>();
    bytes.assign(text.begin(), text.end());
    return bytes;
  }
  if (!args.is_array()) return std::nullopt;
  for (const Json& element : args) {
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
  }
  return bytes;
}

}  // namespace

std::expected<Request, LineProblem> parse_request(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return problem(nullptr, fmt::format(fmt::runtime(not_json_text), parsed.error()));
  const Json& object = *parsed;
  if (!object.is_object()) return problem(nullptr, not_object_text);
  const auto id = object.find("id");
  if (id == object.end()) return problem(nullptr, missing_id_text);

  Request request;
  // Any JSON value is accepted as the id, including null or an object, and it is echoed back
  // unchanged in the answer.
  request.id = *id;
  const auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string()) return problem(request.id, bad_cmd_text);
  request.command = cmd->get<std::string>();

  // With the flag absent or false, args stays JSON and defaults to an empty object.
  bool raw = false;
  if (const auto flag = object.find("bytes"); flag != object.end()) {
    if (!flag->is_boolean()) return problem(request.id, bad_bytes_flag_text);
    raw = flag->get<bool>();
  }
  const auto args = object.find("args");
  if (raw) {
    auto bytes = bytes_of(args == object.end() ? Json(nullptr) : *args);
    if (!bytes) return problem(request.id, bad_bytes_text);
    request.payload = std::move(*bytes);
  } else {
    request.payload = args == object.end() ? Json::object() : *args;
  }

  // The comparison is against JSON strings, so a non-string origin such as 1 takes the error
  // branch. An absent origin leaves request.origin as it was constructed.
  if (const auto origin = object.find("origin"); origin != object.end()) {
    if (*origin == "local") {
      request.origin.local = true;
    } else if (*origin == "remote") {
      request.origin.local = false;
    } else {
      return problem(request.id, bad_origin_text);
    }
  }
  if (const auto window = object.find("window"); window != object.end()) {
    if (!window->is_string()) return problem(request.id, bad_window_text);
    request.origin.window = window->get<std::string>();
  }
  return request;
}

std::string settled_line(const Json& id, bool ok, const Json& value) {
  Json line = Json::object();
  line["id"] = id;
  line["ok"] = ok;
  // The answer carries id, ok, and then value when ok is true or error when it is false, never
  // both.
  line[ok ? "value" : "error"] = value;
  return to_compact(line);
}

std::string event_line(std::string_view event, const Json& payload) {
  Json line = Json::object();
  line["event"] = std::string(event);
  line["payload"] = payload;
  return to_compact(line);
}

}  // namespace talvenor::shell::ipc

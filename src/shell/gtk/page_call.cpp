/*
 * Decides which web view messages count as calls from the main frame. A fresh random key per
 * window is written into the bridge script, and a message is dropped unless its JSON has an
 * unsigned id and exactly that key. An accepted call also records whether the main frame's address
 * is the launcher's own origin.
 */
#include "shell/gtk/page_call.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>

namespace talvenor::shell::gtk {
namespace {

constexpr std::string_view page_origin = "talvenor://localhost";
constexpr std::string_view key_marker = "{{bridge key}}";

#ifdef TALVENOR_DEV_SERVER
constexpr bool use_dev_server = true;
#else
constexpr bool use_dev_server = false;
#endif

}  // namespace

bool is_local_uri(std::string_view uri) {
  if (use_dev_server) {
    // Development builds serve the page from the development server instead.
    if (uri.starts_with("http://localhost:1420/") || uri.starts_with("http://127.0.0.1:1420/")) return true;
  }
  return uri.starts_with(page_origin) && (uri.size() == page_origin.size() || uri[page_origin.size()] == '/');
}

std::string new_bridge_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or return an error, so this loops until all 16 bytes
  // are set; the result is 32 hex digits.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string key;
  for (const unsigned char byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

std::string bridge_script_with_key(std::string_view script, std::string_view key) {
  std::string text(script);
  // Only the first marker is replaced, and a script without one comes back unchanged.
  if (const auto at = text.find(key_marker); at != std::string::npos) text.replace(at, key_marker.size(), key);
  return text;
}

std::optional<PageCall> read_page_call(std::string_view message, std::string_view key, const char* main_frame_uri) {
  auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& call = *parsed;
  const auto id = call.find("id");
  const auto sent_key = call.find("key");
  if (id == call.end() || !id->is_number_unsigned()) return std::nullopt;
  // An empty window key rejects every message.
  if (key.empty() || sent_key == call.end() || !sent_key->is_string() || *sent_key != key) return std::nullopt;
  std::optional<std::string> command;
  if (const auto cmd = call.find("cmd"); cmd != call.end() && cmd->is_string()) command = cmd->get<std::string>();
  const auto args = call.find("args");
  return PageCall{id->get<std::uint64_t>(), std::move(command), args == call.end() ? Json::object() : *args,
                  main_frame_uri != nullptr && is_local_uri(main_frame_uri)};
}

}  // namespace talvenor::shell::gtk

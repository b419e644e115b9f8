#include "shell/gtk/page_handover.hpp"

#include <array>
#include <utility>

namespace talvenor::shell::gtk {
namespace {

constexpr std::string_view install_command = "install_update";

// The account commands wait for the account lock and change who is signed in; the
// self-updater's download and install end the launcher or start a second download.
constexpr std::array<std::string_view, 8> commands_that_hold_reload = {
    "sign_up",
    "sign_in",
    "switch_account",
    "remove_account",
    "sign_out",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
};

bool command_holds_reload(std::string_view command) {
  for (const auto held : commands_that_hold_reload) {
    if (held == command) return true;
  }
  return false;
}

bool is_update_command(std::string_view command) { return command.starts_with("plugin:updater|"); }

constexpr std::string_view account_call_word =
    "The launcher is finishing what you asked. The window comes back in a moment.";
// An update that installs ends the launcher: the page does not come back then.
constexpr std::string_view update_word =
    "The launcher update is downloading. The launcher closes to install it once the download is done.";

}  // namespace

void PageHandover::call_sent(std::uint64_t id, std::string_view command, const Json& args) {
  const bool install = command == install_command;
  if (!install && !command_holds_reload(command)) return;
  Call call{std::string(command), {}, false};
  if (install) {
    const auto simulator = args.find("simulator");
    // The router reads the simulator tolerantly; the page sends it as its text.
    call.simulator = simulator != args.end() && simulator->is_string() ? simulator->get<std::string>() : "next";
  }
  calls_[id] = std::move(call);
}

std::optional<Json> PageHandover::call_settled(std::uint64_t id, bool ok, const Json& value) {
  const auto found = calls_.find(id);
  if (found == calls_.end()) return std::nullopt;
  const Call call = std::move(found->second);
  calls_.erase(found);
  if (call.command != install_command) return std::nullopt;
  // The next install starts from no progress of its own.
  last_progress_.erase(call.simulator);
  if (!call.of_ended_page) return std::nullopt;
  Json ended{{"simulator", call.simulator}, {"ok", ok}, {"value", value}};
  if (ends_heard_) return ended;
  unheard_ends_.push_back(std::move(ended));
  return std::nullopt;
}

bool PageHandover::answer_reaches_page(std::uint64_t id) const {
  const auto found = calls_.find(id);
  return found == calls_.end() || !found->second.of_ended_page;
}

void PageHandover::page_ended() {
  for (auto& [id, call] : calls_) call.of_ended_page = true;
  ends_heard_ = false;
}

bool PageHandover::holds_reload() const { return reload_word().has_value(); }

std::optional<std::string_view> PageHandover::reload_word() const {
  std::optional<std::string_view> word;
  for (const auto& [id, call] : calls_) {
    if (!call.of_ended_page || !command_holds_reload(call.command)) continue;
    // The update outlasts an account call and may end the launcher: say that.
    if (is_update_command(call.command)) return update_word;
    word = account_call_word;
  }
  return word;
}

void PageHandover::progress_emitted(const Json& payload) {
  const auto simulator = payload.find("simulator");
  if (simulator == payload.end() || !simulator->is_string()) return;
  last_progress_[simulator->get<std::string>()] = payload;
}

std::vector<Json> PageHandover::page_listens(std::string_view event) {
  if (event == install_ended_event) {
    ends_heard_ = true;
    return std::exchange(unheard_ends_, {});
  }
  std::vector<Json> progress;
  if (event != install_progress_event) return progress;
  for (const auto& [id, call] : calls_) {
    if (!call.of_ended_page || call.command != install_command) continue;
    const auto last = last_progress_.find(call.simulator);
    progress.push_back(
        last != last_progress_.end()
            ? last->second
            : Json{{"simulator", call.simulator}, {"phase", "download"}, {"downloaded", 0}, {"total", 0}});
  }
  return progress;
}

}  // namespace talvenor::shell::gtk

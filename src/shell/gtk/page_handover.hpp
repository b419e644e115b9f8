#pragma once

// What a page loaded again after its web process ended takes over from the page before it.
// The native side went on with that page's calls; the new page must not be shown while one
// of them can still change what it would read first (an account command: its header and its
// pilot would name two accounts; a self-update: it would start a second one), and it must
// learn of an install that runs and of its end, whose answer has nobody left to go to.
//
// Touched on the window's thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace talvenor::shell::gtk {

// The event that hands the end of an install of an ended page to the page after it:
// {"simulator": S, "ok": true or false, "value": the answer or the failure's text}.
inline constexpr std::string_view install_ended_event = "install-ended";
inline constexpr std::string_view install_progress_event = "install-progress";

class PageHandover {
 public:
  // A call of the page, before it goes on to the router or an extension.
  void call_sent(std::uint64_t id, std::string_view command, const Json& args);
  // Its answer. The payload of `install_ended_event` to emit now when it was an install of an
  // ended page and the page after it listens to that event; kept for its first listener
  // otherwise.
  std::optional<Json> call_settled(std::uint64_t id, bool ok, const Json& value);
  // Whether the answer goes to the page that made the call (false: that page has ended).
  bool answer_reaches_page(std::uint64_t id) const;

  // The page's web process ended: the calls in flight belong to no page from now on.
  void page_ended();
  // A call of an ended page that must have its answer before the page is loaded again.
  bool holds_reload() const;
  // What the window says in place of the ended page's last picture while such a call holds
  // the reload (that picture would show buttons that no longer do anything); nothing when
  // no call holds it.
  std::optional<std::string_view> reload_word() const;

  // Every `install_progress_event` emitted, whoever listens.
  void progress_emitted(const Json& payload);
  // The page listens to `event`: what to emit to it at once. For `install_progress_event`, the
  // last progress of each install of an ended page still in flight (an install that has
  // reported none yet stands at the start of its download); for `install_ended_event`, the
  // ends that came before anybody listened.
  std::vector<Json> page_listens(std::string_view event);

 private:
  struct Call {
    std::string command;
    std::string simulator;  // of an install
    bool of_ended_page = false;
  };
  std::map<std::uint64_t, Call> calls_;
  std::map<std::string, Json> last_progress_;
  bool ends_heard_ = true;
  std::vector<Json> unheard_ends_;
};

}  // namespace talvenor::shell::gtk

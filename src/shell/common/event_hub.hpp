#pragma once

// The page's event listeners: every emitted event reaches every listener of its name.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/common/page_link.hpp"

namespace talvenor::shell {

class EventHub {
 public:
  explicit EventHub(PageLink& page) : page_(page) {}

  // Adds a listener whose records go to the page's handler; answers the listener's event id.
  std::uint64_t listen(std::string event, std::uint64_t handler_id);
  void unlisten(std::string_view event, std::uint64_t event_id);
  // Sends {event, id, payload} to every listener of `event`, each with its own id.
  void emit(std::string_view event, const Json& payload);
  // The page went away (reload or navigation): its listeners with it.
  void clear();
  // Sees every emitted event, listened for or not (the test driver prints them all). Set once,
  // before anything emits.
  void set_observer(std::function<void(std::string_view event, const Json& payload)> observer) {
    observer_ = std::move(observer);
  }

 private:
  struct Listener {
    std::string event;
    std::uint64_t handler_id;
  };
  PageLink& page_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
  std::function<void(std::string_view, const Json&)> observer_;
};

}  // namespace talvenor::shell

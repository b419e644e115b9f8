#include "shell/common/event_hub.hpp"

#include <vector>

namespace talvenor::shell {

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), handler_id});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event_id);
  if (it != listeners_.end() && it->second.event == event) listeners_.erase(it);
}

void EventHub::emit(std::string_view event, const Json& payload) {
  // Sent under the lock: two emitting threads never interleave their deliveries, so every
  // listener sees the events in one order.
  std::lock_guard lock(mutex_);
  if (observer_) observer_(event, payload);
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    Json record = Json::object();
    record["event"] = std::string(event);
    record["id"] = id;
    record["payload"] = payload;
    page_.deliver_event(listener.handler_id, std::move(record));
  }
}

void EventHub::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

}  // namespace talvenor::shell

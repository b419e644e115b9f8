#pragma once

// How native code reaches the page. Each backend implements it once; the window backend sends
// everything through its one run-on-the-UI-thread queue, so whatever is sent from one thread
// reaches the page in the order it was sent.

#include <cstdint>

#include "base/json.hpp"

namespace talvenor::shell {

class PageLink {
 public:
  virtual ~PageLink() = default;

  // Settles the page's call `call_id`: resolved with the value, or rejected with it.
  virtual void settle(std::uint64_t call_id, bool ok, Json value) = 0;
  // Hands one event record {event, id, payload} to the page's handler `handler_id`.
  virtual void deliver_event(std::uint64_t handler_id, Json event) = 0;
  // Hands one message to the page's channel `channel_id`.
  virtual void deliver_channel(std::uint64_t channel_id, Json message) = 0;
};

}  // namespace talvenor::shell

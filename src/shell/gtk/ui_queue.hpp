#pragma once

// The one crossing to the UI thread: tasks posted from any thread run on the GTK main loop in
// the order they were posted.

#include <deque>
#include <functional>
#include <mutex>

namespace talvenor::shell::gtk {

class UiQueue {
 public:
  UiQueue() = default;
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  void post(std::function<void()> task);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace talvenor::shell::gtk

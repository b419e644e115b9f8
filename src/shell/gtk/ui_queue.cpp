#include "shell/gtk/ui_queue.hpp"

#include <glib.h>

namespace talvenor::shell::gtk {

void UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  // One idle source at a time drains the whole queue, so the order of posting is the order of
  // running, whichever threads posted; a task posted on the UI thread itself also waits for the
  // loop, so nothing runs inside the callback that posted it.
  g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
}

int UiQueue::drain(void* self) {
  auto* queue = static_cast<UiQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    queue->scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace talvenor::shell::gtk

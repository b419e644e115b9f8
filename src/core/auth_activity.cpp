/*
 * Runs account work one task at a time. A free permit starts the work at once; otherwise the work
 * queues, and each finishing task hands the permit straight to the oldest queued work.
 */
#include "core/auth_activity.hpp"

namespace talvenor::app {

void AuthActivity::run_exclusive(TaskRuntime& runtime, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiting_.push_back(std::move(work));
      return;
    }
    held_ = true;
  }
  start(runtime, std::move(work));
}

bool AuthActivity::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void AuthActivity::start(TaskRuntime& runtime, std::function<void()> work) {
  // The task refers to this object and to runtime, so both must outlive every queued task.
  runtime.spawn([this, &runtime, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // The permit must come back whatever the work did.
    }
    release(runtime);
  });
}

void AuthActivity::release(TaskRuntime& runtime) {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      held_ = false;
      return;
    }
    // held_ stays true here, so no newcomer can slip in between two queued tasks.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  start(runtime, std::move(next));
}

}  // namespace talvenor::app

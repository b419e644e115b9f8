#pragma once

// The account lock: one permit, handed out in the order it was asked for. A caller that must
// wait is parked as a continuation, so waiting never occupies a worker thread.

#include <deque>
#include <functional>
#include <mutex>

#include "core/task_runtime.hpp"

namespace talvenor::app {

class AuthActivity {
 public:
  // Runs `work` as a task on `runtime` once the permit is free; the permit is released when
  // `work` returns (or throws). Nobody is refused.
  void run_exclusive(TaskRuntime& runtime, std::function<void()> work);

  // Whether the permit is held right now (for tests and diagnostics).
  bool held() const;

 private:
  void start(TaskRuntime& runtime, std::function<void()> work);
  void release(TaskRuntime& runtime);

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace talvenor::app

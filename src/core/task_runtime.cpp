#include "core/task_runtime.hpp"

#include <algorithm>

namespace talvenor::app {

std::size_t TaskRuntime::default_worker_count() {
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

TaskRuntime::TaskRuntime(std::size_t workers) : worker_count_(workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskRuntime::~TaskRuntime() { join(); }

void TaskRuntime::join() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  ready_.notify_all();
  for (auto& worker : workers) worker.join();
}

bool TaskRuntime::wait_idle_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return unfinished_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    ++unfinished_;
  }
  ready_.notify_one();
}

void TaskRuntime::work() {
  for (;;) {
    {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // Stopping still drains the queue: a task that a running task spawns is run too.
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // Dropped on purpose: see spawn().
      }
      // The task's captures (a reply among them) go before the task counts as finished.
    }
    std::lock_guard lock(mutex_);
    if (--unfinished_ == 0) idle_.notify_all();
  }
}

}  // namespace talvenor::app

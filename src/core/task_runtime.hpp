#pragma once

// The asynchronous runtime: a fixed set of worker threads that run one task per command call.
// A task may block its worker (HTTP, unpacking, hashing); waiting for the account lock does not
// (see AuthActivity).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvenor::app {

class TaskRuntime {
 public:
  // At least four workers, so that a few blocked tasks never starve the rest.
  static std::size_t default_worker_count();

  explicit TaskRuntime(std::size_t workers = default_worker_count());
  ~TaskRuntime();  // runs every task already spawned, then joins the workers
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a task; some worker runs it soon. A task's exception is caught and dropped: the
  // code that answers the call is responsible for settling it.
  void spawn(std::function<void()> task);

  std::size_t worker_count() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace talvenor::app

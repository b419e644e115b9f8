#pragma once

// The asynchronous runtime: a fixed set of worker threads that run one task per command call.
// A task may block its worker (HTTP, unpacking, hashing); waiting for the account lock does not
// (see AuthActivity).

#include <chrono>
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
  ~TaskRuntime();  // join()
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a task; some worker runs it soon. A task's exception is caught and dropped: the
  // code that answers the call is responsible for settling it.
  void spawn(std::function<void()> task);

  // Runs every task already spawned, and every task those spawn, then ends the workers. The
  // owner calls it before it frees anything a task can reach: a task may still be at work
  // after it has answered its call (the account lock is given back after the answer). Called
  // again, it does nothing; never called from a task.
  void join();

  // Waits until no task is queued or running, at most `limit`; whether that point was reached.
  bool wait_idle_for(std::chrono::milliseconds limit);

  std::size_t worker_count() const { return worker_count_; }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t unfinished_ = 0;  // queued or running
  bool stopping_ = false;
  std::size_t worker_count_;
  std::vector<std::thread> workers_;
};

}  // namespace talvenor::app

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "core/auth_activity.hpp"
#include "core/install_activity.hpp"

namespace talvenor::app {
namespace {

using namespace std::chrono_literals;

TEST(AuthActivity, HandsThePermitOutInOrderWithoutOccupyingWorkers) {
  // The lock outlives the runtime: its last holder gives the permit back after it has answered.
  AuthActivity activity;
  TaskRuntime runtime(2);
  std::promise<void> release_holder;
  std::shared_future<void> holder_may_finish = release_holder.get_future().share();
  std::latch holder_started(1);
  activity.run_exclusive(runtime, [&] {
    holder_started.count_down();
    holder_may_finish.wait();
  });
  holder_started.wait();

  std::mutex order_mutex;
  std::vector<int> order;
  std::latch all_done(50);
  for (int i = 0; i < 50; ++i) {
    activity.run_exclusive(runtime, [&, i] {
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      all_done.count_down();
    });
  }

  // 50 parked account tasks and a stalled holder still leave a worker for other tasks.
  std::promise<void> other_ran;
  runtime.spawn([&] { other_ran.set_value(); });
  other_ran.get_future().wait();

  release_holder.set_value();
  all_done.wait();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

// Threads of this process; a worker that ends leaves it at once.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A caller that ends as soon as its account command has answered: the application handle goes
// while the task still gives the permit back, and the lock must still be there for it. The
// runtime is shared, as the shell shares it, so only the handle's own join keeps the order.
TEST(AppShutdown, TasksFinishBeforeTheManagedStateGoes) {
  struct Probe {
    std::atomic<bool>* task_finished;
    std::atomic<int>* gone_before_task_end;
    std::atomic<bool>* gone;
    ~Probe() {
      if (!task_finished->load()) ++*gone_before_task_end;
      gone->store(true);
    }
  };
  std::atomic<int> gone_before_task_end{0};
  for (int round = 0; round < 20; ++round) {
    auto runtime = std::make_shared<TaskRuntime>(2);
    std::atomic<bool> task_finished{false};
    std::atomic<bool> gone{false};
    std::promise<void> answered;
    std::promise<void> release;
    auto app = std::make_unique<App>(ServiceSettings{}, EventEmitter{}, runtime);
    app->manage(std::make_shared<AuthActivity>());
    app->manage(std::make_shared<Probe>(&task_finished, &gone_before_task_end, &gone));
    const auto released = release.get_future().share();
    app->state<AuthActivity>().run_exclusive(app->runtime(), [&answered, released, &task_finished] {
      answered.set_value();
      released.wait();
      task_finished = true;
    });
    answered.get_future().wait();
    const std::size_t threads = thread_count();
    std::thread closer([&app] { app.reset(); });
    // The task is held until the handle has begun to join (its idle worker has ended) or the
    // state has gone without waiting for it.
    while (!gone.load() && thread_count() > threads) std::this_thread::yield();
    release.set_value();
    closer.join();
  }
  EXPECT_EQ(gone_before_task_end.load(), 0);
}

// Tasks spawned by tasks while the runtime is being joined still run.
TEST(TaskRuntime, JoinRunsWhatTasksSpawn) {
  std::atomic<int> ran{0};
  TaskRuntime runtime(2);
  for (int i = 0; i < 20; ++i) {
    runtime.spawn([&] {
      ++ran;
      runtime.spawn([&] { ++ran; });
    });
  }
  runtime.join();
  EXPECT_EQ(ran.load(), 40);
  runtime.join();
  EXPECT_TRUE(runtime.wait_idle_for(0ms));
}

TEST(InstallActivity, ExactlyOneOfManyTakersWins) {
  InstallActivity activity;
  constexpr int takers = 16;
  std::barrier start(takers);
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  threads.reserve(takers);
  for (int i = 0; i < takers; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (activity.try_take()) ++winners;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_FALSE(activity.try_take());
  activity.clear();
  EXPECT_TRUE(activity.try_take());
}

}  // namespace
}  // namespace talvenor::app

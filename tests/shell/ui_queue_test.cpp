#include "shell/gtk/ui_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace talvenor::shell::gtk {
namespace {

// Tasks posted from several threads, and from the loop's own thread, all run on the loop's
// thread, each thread's tasks in the order that thread posted them, never inside the caller.
TEST(UiQueue, RunsEveryTaskOnTheLoopInPostingOrder) {
  UiQueue queue;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const std::thread::id loop_thread = std::this_thread::get_id();
  constexpr int threads = 4, per_thread = 2000;

  std::vector<std::vector<int>> seen(threads + 1);
  std::atomic<int> off_loop{0};
  int remaining = threads * per_thread + 1;
  const auto record = [&](int thread, int sequence) {
    if (std::this_thread::get_id() != loop_thread) ++off_loop;
    seen[static_cast<std::size_t>(thread)].push_back(sequence);
    if (--remaining == 0) g_main_loop_quit(loop);
  };

  bool outer_running = false, ran_inside_caller = false;
  queue.post([&] {
    outer_running = true;
    queue.post([&] {
      ran_inside_caller = outer_running;
      record(threads, 0);
    });
    outer_running = false;
  });

  std::vector<std::thread> posters;
  posters.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) queue.post([&, t, i] { record(t, i); });
    });
  }
  g_main_loop_run(loop);
  for (auto& poster : posters) poster.join();
  g_main_loop_unref(loop);

  EXPECT_EQ(off_loop.load(), 0);
  EXPECT_FALSE(ran_inside_caller);
  for (int t = 0; t < threads; ++t) {
    const auto& order = seen[static_cast<std::size_t>(t)];
    ASSERT_EQ(order.size(), static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  }
}

}  // namespace
}  // namespace talvenor::shell::gtk

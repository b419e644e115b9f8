#pragma once

// Write-behind for one file that is written from start to end: while the writer goes on, a
// thread of its own hands each finished window of the file to the disk and waits for the ones
// far behind, so the disk works alongside the writer, the final flush has only the last
// windows left, and at most a few windows of the file sit in memory unwritten.
//
// A write-out that fails is kept (the first one) for the owner: on Linux the call that sees a
// write-back error consumes it, so the owner's final fdatasync would succeed over bytes that
// never reached the disk. After a failure the thread starts nothing more.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace talvenor::platform {

class WriteBehind {
 public:
  explicit WriteBehind(int fd);
  ~WriteBehind();  // stops(); the descriptor stays open
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The file now holds this many bytes from its start.
  void written(std::uint64_t bytes);

  // Ends the thread; what it started stays under way. Safe to call more than once.
  void stop();

  // The system's error code of the first write-out that failed, if any.
  std::optional<int> error();

 private:
  void run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t announced_ = 0;  // bytes the writer has reported
  std::uint64_t started_ = 0;    // bytes whose write-out this thread started (the thread's own)
  bool stopping_ = false;
  std::atomic<int> error_{0};  // read by the writer on every write, so without the mutex
  std::thread thread_;
};

}  // namespace talvenor::platform

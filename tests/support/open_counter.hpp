#pragma once

// Counts how often one file of a folder is opened, by anyone, while the counter lives
// (inotify on the folder, so that a save that renames a new file over it is followed).

#include <chrono>
#include <filesystem>
#include <string>

namespace talvenor::testing {

class OpenCounter {
 public:
  // `file` must lie in a folder that exists.
  explicit OpenCounter(const std::filesystem::path& file);
  ~OpenCounter();
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // The opens since the last call (or since the counter began).
  int take();
  // Like take(), but first waits for an open when there has been none, up to `limit`.
  int wait_and_take(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace talvenor::testing

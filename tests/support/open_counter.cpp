/*
 * Counts opens of one named file by reading inotify events for its parent folder. The descriptor
 * is non-blocking, so take() drains whatever is queued and returns at once with the number of
 * IN_OPEN events carrying that file's name. wait_and_take() polls the descriptor until an open
 * shows up or the deadline passes. A failed watch is reported as a non-fatal gtest failure, and
 * the counts then stay 0.
 */
#include "support/open_counter.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvenor::testing {

OpenCounter::OpenCounter(const std::filesystem::path& file)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(file.filename().native()) {
  // Closes are watched too: two opens in a row with nothing between them would reach the
  // counter as one event.
  if (fd_ < 0 || ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_OPEN | IN_CLOSE) < 0) {
    ADD_FAILURE() << "cannot watch " << file << ": " << std::strerror(errno);
  }
}

OpenCounter::~OpenCounter() {
  if (fd_ >= 0) ::close(fd_);
}

int OpenCounter::take() {
  int opens = 0;
  // Aligned for inotify_event so that the casts below are valid; reading stops once read() has
  // nothing left and returns -1 or 0.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events with len 0 concern the folder itself rather than a file in it, so they never count.
      if ((event->mask & IN_OPEN) != 0 && event->len > 0 && name_ == event->name) ++opens;
      // Each record is the fixed header followed by len bytes of padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opens;
}

int OpenCounter::wait_and_take(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int opens = take();
  while (opens == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd_, POLLIN, 0};
    // After an interrupted poll the loop takes again and recomputes the time left; any other poll
    // error ends the wait with 0.
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    opens = take();
  }
  return opens;
}

}  // namespace talvenor::testing

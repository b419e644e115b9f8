#pragma once

// When the window loads its page again after the page's web process ended (a crash, the
// system's memory limit): once for each end, so that the player gets the launcher back rather
// than an empty window, but not for ever when the page itself makes its process end soon after
// each load.

#include <chrono>

namespace talvenor::shell::gtk {

class PageReloads {
 public:
  using Clock = std::chrono::steady_clock;

  // A page that has run for `settled` since it was loaded again counts as recovered; until
  // then at most `limit` loads follow one another.
  static constexpr int default_limit = 3;
  static constexpr Clock::duration default_settled = std::chrono::seconds(30);

  explicit PageReloads(int limit = default_limit, Clock::duration settled = default_settled)
      : limit_(limit), settled_(settled) {}

  // The page's process ended at `now`: whether to load the page again (and count that load).
  bool reload_after_end(Clock::time_point now);
  // The page was loaded again at `now`. Its run is timed from here, not from the end before
  // it: a load that waited for a call of the ended page has not run meanwhile.
  void page_loaded(Clock::time_point now) { last_load_ = now; }

 private:
  int limit_;
  Clock::duration settled_;
  int in_a_row_ = 0;
  Clock::time_point last_load_{};
};

}  // namespace talvenor::shell::gtk

#include "shell/gtk/page_reloads.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvenor::shell::gtk {
namespace {

using std::chrono::seconds;

// Each row: when the page's process ends (seconds after the first start), whether the page is
// loaded again then, and how long that load waits for a call of the ended page.
struct End {
  int at;
  bool reloaded;
  int held = 0;
};

TEST(PageReloads, OnceForEachEndButNotForAPageThatEndsAtOnce) {
  const struct {
    const char* what;
    std::vector<End> ends;
  } cases[] = {
      {"one crash", {{100, true}}},
      {"crashes far apart", {{100, true}, {200, true}, {300, true}, {400, true}, {500, true}}},
      {"a page that crashes at once", {{100, true}, {101, true}, {102, true}, {103, false}, {104, false}}},
      {"a load that ran long enough starts a new count",
       {{100, true}, {101, true}, {140, true}, {141, true}, {142, true}, {143, false}}},
      // The wait is no run of the page: what counts is how long it ran once it was there.
      {"a page that crashes at once after each held load",
       {{100, true, 40}, {141, true, 40}, {182, true, 40}, {223, false}}},
      {"a held load whose page then ran long enough starts a new count",
       {{100, true, 40}, {171, true}, {172, true}, {173, true}, {174, false}}},
  };
  for (const auto& row : cases) {
    PageReloads reloads(3, seconds(30));
    const PageReloads::Clock::time_point start{};
    for (const auto& end : row.ends) {
      const auto now = start + seconds(end.at);
      EXPECT_EQ(reloads.reload_after_end(now), end.reloaded) << row.what << ", at " << end.at;
      if (end.reloaded) reloads.page_loaded(now + seconds(end.held));
    }
  }
}

}  // namespace
}  // namespace talvenor::shell::gtk

#include "shell/gtk/page_reloads.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvenor::shell::gtk {
namespace {

using std::chrono::seconds;

// Each row: when the page's process ends (seconds after the first start), and whether the
// page is loaded again then.
struct End {
  int at;
  bool reloaded;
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
  };
  for (const auto& row : cases) {
    PageReloads reloads(3, seconds(30));
    const PageReloads::Clock::time_point start{};
    for (const auto& end : row.ends) {
      EXPECT_EQ(reloads.reload_after_end(start + seconds(end.at)), end.reloaded) << row.what << ", at " << end.at;
    }
  }
}

}  // namespace
}  // namespace talvenor::shell::gtk

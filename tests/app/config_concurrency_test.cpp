#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "support/temp_home.hpp"

namespace talvenor::app {
namespace {

// Every change is a whole load-change-save under the settings lock, so none may be lost
// however many commands change the file at once.
TEST(ConfigLock, ConcurrentLoadChangeSavesLoseNoUpdate) {
  testing::TempHome home;
  const App app({}, {}, nullptr);
  constexpr std::size_t threads = 8;
  constexpr std::size_t changes = 20;
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&app, t] {
      for (std::size_t c = 0; c < changes; ++c) {
        std::lock_guard lock(config_lock());
        Config config = load_config(app);
        config.accounts.push_back({"t" + std::to_string(t) + "-" + std::to_string(c), false, std::nullopt});
        config.active_email = config.accounts.back().email;
        ASSERT_TRUE(save_config(app, config));
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::lock_guard lock(config_lock());
  const Config config = load_config(app);
  std::set<std::string> emails;
  for (const auto& account : config.accounts) emails.insert(account.email);
  EXPECT_EQ(config.accounts.size(), threads * changes);
  EXPECT_EQ(emails.size(), threads * changes);
}

}  // namespace
}  // namespace talvenor::app

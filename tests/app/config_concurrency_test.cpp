#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "accounts/account_fixture.hpp"

namespace talvenor::testing {
namespace {

class ConfigLockTest : public AccountTest {};

// Every change is a whole load-change-save under the settings lock: an account command and
// an install command that save at the same moment must each find the other's change kept.
TEST_F(ConfigLockTest, AccountAndInstallCommandsSavingAtOnceLoseNeitherChange) {
  constexpr int rounds = 24;
  for (int i = 0; i < rounds; ++i) auth_.add_user("p" + std::to_string(i) + "@x.y", "password");

  std::string last_next;
  std::string last_classic;
  std::thread installs([&] {
    for (int i = 0; i < rounds; ++i) {
      const bool next = i % 2 == 0;
      const auto parent = home_.root() / ("games-" + std::to_string(i));
      const Answer placed =
          call("set_install_location", {{"parent", parent.string()}, {"simulator", next ? "next" : "classic"}});
      ASSERT_TRUE(placed.ok) << placed.value;
      (next ? last_next : last_classic) = placed.value.get<std::string>();
    }
  });
  std::vector<std::future<Answer>> sign_ins;
  sign_ins.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    // Alternating between a remembered sign-in and one that is not: both save the roster.
    sign_ins.push_back(send(
        "sign_in", {{"email", "p" + std::to_string(i) + "@x.y"}, {"password", "password"}, {"remember", i % 2 == 0}}));
  }
  for (auto& answer : sign_ins) ASSERT_TRUE(answer.get().ok);
  installs.join();

  const app::Config saved = config();
  std::set<std::string> emails;
  for (const auto& account : saved.accounts) emails.insert(account.email);
  EXPECT_EQ(emails.size(), static_cast<std::size_t>(rounds));
  EXPECT_EQ(saved.accounts.size(), static_cast<std::size_t>(rounds));
  // The calls reach the account lock in the order their tasks do, so any of them may be last.
  ASSERT_TRUE(saved.active_email);
  EXPECT_TRUE(emails.contains(*saved.active_email)) << *saved.active_email;
  ASSERT_TRUE(saved.next.install_root && saved.classic.install_root);
  EXPECT_EQ(saved.next.install_root->string(), last_next);
  EXPECT_EQ(saved.classic.install_root->string(), last_classic);
}

}  // namespace
}  // namespace talvenor::testing

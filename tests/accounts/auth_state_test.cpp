#include "accounts/auth_state.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "account_fixture.hpp"
#include "platform/seal.hpp"
#include "support/open_counter.hpp"

namespace talvenor::testing {
namespace {

class AuthStateTest : public AccountTest {
 protected:
  // The email and the accounts of the view, as the page receives them.
  std::pair<std::string, std::string> view() {
    const Json state = call("auth_state").value;
    return {to_compact(state["email"]), to_compact(state["accounts"])};
  }
};

TEST_F(AuthStateTest, NoAccounts) {
  const Answer answer = call("auth_state", Json("not an object"));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(to_compact(answer.value["email"]), "null");
  EXPECT_EQ(to_compact(answer.value["accounts"]), "[]");
  std::vector<std::string> simulators;
  for (const auto& [key, value] : answer.value["installations"].items()) simulators.push_back(key);
  EXPECT_EQ(simulators, (std::vector<std::string>{"classic", "next"}));
}

TEST_F(AuthStateTest, Flags) {
  const std::string unreadable = "sealed-v1:kf:" + *platform::seal_text(platform::random_seal_key(), "rt");
  struct Case {
    const char* what;
    std::vector<app::Account> accounts;
    std::optional<std::string> active;
    std::optional<std::string> session;
    const char* email;
    const char* summaries;
  };
  const Case cases[] = {
      {"signed out, remembered",
       {{"a@x.y", true, std::nullopt}},
       "a@x.y",
       std::nullopt,
       "null",
       R"([{"email":"a@x.y","remember":true,"active":true,"ready":false}])"},
      {"restart with a saved token",
       {{"a@x.y", true, "rt"}, {"b@x.y", false, std::nullopt}},
       "a@x.y",
       std::nullopt,
       R"("a@x.y")",
       R"([{"email":"a@x.y","remember":true,"active":true,"ready":true},)"
       R"({"email":"b@x.y","remember":false,"active":false,"ready":false}])"},
      {"not remembered, with its session",
       {{"b@x.y", false, std::nullopt}},
       "b@x.y",
       "b@x.y",
       R"("b@x.y")",
       R"([{"email":"b@x.y","remember":false,"active":true,"ready":true}])"},
      {"a session of another account",
       {{"a@x.y", false, std::nullopt}, {"b@x.y", false, std::nullopt}},
       "a@x.y",
       "b@x.y",
       "null",
       R"([{"email":"a@x.y","remember":false,"active":true,"ready":false},)"
       R"({"email":"b@x.y","remember":false,"active":false,"ready":true}])"},
      {"the active e-mail twice",
       {{"a@x.y", false, std::nullopt}, {"a@x.y", true, ""}},
       "a@x.y",
       std::nullopt,
       R"("a@x.y")",
       R"([{"email":"a@x.y","remember":false,"active":true,"ready":false},)"
       R"({"email":"a@x.y","remember":true,"active":true,"ready":true}])"},
      {"active e-mail not saved",
       {{"a@x.y", true, "rt"}},
       "A@x.y",
       "A@x.y",
       "null",
       R"([{"email":"a@x.y","remember":true,"active":false,"ready":true}])"},
      // Whether it opens is found out when it is used, not by the view.
      {"a saved token that cannot be opened",
       {{"a@x.y", true, unreadable}},
       "a@x.y",
       std::nullopt,
       R"("a@x.y")",
       R"([{"email":"a@x.y","remember":true,"active":true,"ready":true}])"},
  };
  for (const auto& c : cases) {
    app::Config config_value;
    config_value.accounts = c.accounts;
    config_value.active_email = c.active;
    save(config_value);
    {
      auto& sessions = app_.state<accounts::Sessions>();
      std::lock_guard lock(sessions.mutex);
      sessions.current.reset();
      if (c.session) sessions.current = accounts::Session{*c.session, "at", "rt", 0};
    }
    EXPECT_EQ(view(), (std::pair<std::string, std::string>{c.email, c.summaries})) << c.what;
  }
}

TEST_F(AuthStateTest, ClassicIsRepeatedAtTheTopLevel) {
  app::Config config_value;
  config_value.classic.installed_version = "1.2.3";
  config_value.next.installed_version = "9.9.9";
  save(config_value);
  const Json state = call("auth_state").value;
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "accounts", "installed_version", "game_installed", "install_path",
                                            "installations"}));
  EXPECT_EQ(state["installed_version"], "1.2.3");
  EXPECT_EQ(state["installations"]["next"]["installed_version"], "9.9.9");
  for (const char* key : {"installed_version", "game_installed", "install_path"}) {
    EXPECT_EQ(state[key], state["installations"]["classic"][key]) << key;
  }
  std::vector<std::string> status_keys;
  for (const auto& [key, value] : state["installations"]["next"].items()) status_keys.push_back(key);
  EXPECT_EQ(status_keys, (std::vector<std::string>{"installed_version", "game_installed", "install_path"}));
}

// The view is asked for on every redraw and on the window's thread: one read of the file,
// however large it is, gives the accounts and both simulators' folders.
TEST_F(AuthStateTest, ReadsTheSettingsFileOnce) {
  app::Config config_value;
  config_value.accounts = {{"a@x.y", true, "rt"}};
  config_value.next.install_root = home_.root() / "Games/Talvenor Next";
  save(config_value);
  OpenCounter opens(home_.app_config_dir() / "config.json");
  EXPECT_EQ(call("auth_state").value["installations"]["next"]["install_path"],
            (home_.root() / "Games/Talvenor Next").native());
  EXPECT_EQ(opens.take(), 1);
}

// Keys the launcher does not know cost time in proportion to their number, in the settings
// file that every command loads and in a call's arguments. Measured against the same keys
// spread over one-key objects of an array, in a file and arguments of the same size: the
// machine's load and its caches weigh on both alike. Read quadratically, the keys cost
// thousands of times the spread ones (minutes against a fraction of a second).
TEST_F(AuthStateTest, ManyUnknownKeysAreReadInLinearTime) {
  constexpr int many = 100'000;
  std::string unknown;
  std::string spread = R"("spread": [)";
  for (int i = 0; i < many; ++i) {
    unknown += "\"k" + std::to_string(i) + "\": 0, ";
    spread += "{\"k" + std::to_string(i) + "\": 0}, ";
  }
  spread += "{}], ";
  auth_.add_user("a@x.y", "password");

  // Processor time of the whole process (the command's worker included), of the view and a
  // sign-in, each loading the file, with `filler` in the file and in the sign-in's arguments.
  const auto view_and_sign_in = [&](const std::string& filler) {
    write_file(home_.app_config_dir() / "config.json", "{" + filler + R"("accounts": [{"email": "a@x.y"}]})");
    // Built by the parser: adding keys one by one to an ordered object searches it each time.
    Json args = *parse_json("{" + filler + R"("email": "a@x.y", "password": "password", "remember": false})");
    const auto cpu_time = [] {
      timespec now{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
      return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto start = cpu_time();
    EXPECT_EQ(to_compact(call("auth_state").value["accounts"]),
              R"([{"email":"a@x.y","remember":false,"active":false,"ready":false}])");
    EXPECT_EQ(call("sign_in", std::move(args)).value, "a@x.y");
    const auto elapsed = cpu_time() - start;
    EXPECT_TRUE(call("sign_out").ok);
    return elapsed;
  };
  const auto spread_elapsed = view_and_sign_in(spread);
  const auto elapsed = view_and_sign_in(unknown);
  EXPECT_LT(elapsed, 20 * spread_elapsed) << elapsed.count() << " ns against " << spread_elapsed.count() << " ns";
}

}  // namespace
}  // namespace talvenor::testing

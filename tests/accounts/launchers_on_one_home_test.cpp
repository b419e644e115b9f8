// One remembered account in several launcher processes on one home (a double click, or a window
// left open while another starts), against a stand-in whose refresh tokens are single use and
// whose reuse revokes the token's whole family, the newest one included.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

#include "account_fixture.hpp"
#include "support/ipc_session.hpp"

namespace talvenor::testing {
namespace {

namespace fs = std::filesystem;

const Json pilot_record = Json::parse(R"({"callsign":"Kestrel","simSeconds":90,"qualified":true,"url":null})");
const std::string expired_text = "The session for a@t.test expired. Please sign in again.";

class LaunchersOnOneHomeTest : public AccountTest {
 protected:
  LaunchersOnOneHomeTest() {
    auth_.add_user("a@t.test", "password");
    pilot_.set_record("a@t.test", R"({"callsign": "Kestrel", "simSeconds": 90, "qualified": true})");
  }

  std::unique_ptr<IpcSession> launcher(const std::vector<std::string>& environment = {}) {
    return std::make_unique<IpcSession>(ipc_options(), environment);
  }

  // One call on a running launcher: its settled line without the id (null when none came).
  static Json ask(IpcSession& launcher, int id, const char* command, Json args = Json::object()) {
    launcher.send(Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}});
    Json line = launcher.settled(id, nullptr, std::chrono::minutes(2)).value_or(Json());
    if (line.is_object()) line.erase("id");
    return line;
  }

  // The pilot-record request as the page makes it: a failure that speaks of an expired session
  // makes it sign the player out. Gives the request's settled line.
  static Json page_asks_for_the_pilot(IpcSession& launcher, int id) {
    Json answer = ask(launcher, id, "get_pilot_record");
    if (answer.contains("error")) {
      std::string text = answer["error"].get<std::string>();
      std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
      for (const char* mark : {"session_expired", "expired", "sign in", "enter the password"}) {
        if (text.find(mark) != std::string::npos) {
          ask(launcher, id + 1000, "sign_out");
          break;
        }
      }
    }
    return answer;
  }

  void sign_in_remembered() {
    auto first = launcher();
    ASSERT_EQ(ask(*first, 1, "sign_in", {{"email", "a@t.test"}, {"password", "password"}, {"remember", true}}),
              (Json{{"ok", true}, {"value", "a@t.test"}}));
  }

  // A new start: the page's first requests, which must find the player signed in.
  void expect_next_start_signed_in(const std::string& when) {
    auto next = launcher();
    EXPECT_EQ(ask(*next, 1, "auth_state")["value"]["email"], "a@t.test") << when;
    EXPECT_EQ(page_asks_for_the_pilot(*next, 2)["value"], pilot_record) << when;
  }

  static Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }
  static Json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

  std::filesystem::path key_file() const { return home_.app_local_dir() / "sign-in.key"; }
};

// Launchers started together each refresh the saved token at start: each must use the one the
// one before it saved, never one that it has spent.
TEST_F(LaunchersOnOneHomeTest, LaunchersStartedTogetherAllShowThePilot) {
  sign_in_remembered();
  for (const int count : {2, 4}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::unique_ptr<IpcSession>> running;
      running.reserve(count);
      for (int i = 0; i < count; ++i) running.push_back(launcher());
      for (auto& one : running) one->send(Json{{"id", 1}, {"cmd", "get_pilot_record"}, {"args", Json::object()}});
      for (int i = 0; i < count; ++i) {
        Json answer = running[i]->settled(1, nullptr, std::chrono::minutes(2)).value_or(Json());
        ASSERT_EQ(answer["value"], pilot_record)
            << count << " launchers, round " << round << ", launcher " << i << ": " << answer;
      }
      // Last first: a later driver holds the input pipes of the earlier ones.
      while (!running.empty()) running.pop_back();
    }
    expect_next_start_signed_in(std::to_string(count) + " launchers");
  }
  EXPECT_EQ(auth_.reused_refresh_tokens(), 0);
}

// A launcher left open while a second one starts and refreshes: once its own access token runs
// out, it refreshes with the token the second one saved, not the one it holds in memory.
TEST_F(LaunchersOnOneHomeTest, ALauncherLeftOpenRefreshesWithTheTokenAnotherSaved) {
  sign_in_remembered();
  // Every session counts as expiring at once, so that every pilot request refreshes.
  auth_.set_token_lifetime(30);
  auto left_open = launcher();
  EXPECT_EQ(page_asks_for_the_pilot(*left_open, 1)["value"], pilot_record);
  for (int started = 0; started < 2; ++started) {
    auto second = launcher();
    EXPECT_EQ(page_asks_for_the_pilot(*second, 1)["value"], pilot_record) << started;
    EXPECT_EQ(page_asks_for_the_pilot(*second, 2)["value"], pilot_record) << started;
    EXPECT_EQ(page_asks_for_the_pilot(*left_open, 2 + started)["value"], pilot_record) << started;
  }
  left_open.reset();
  expect_next_start_signed_in("after both ended");
  EXPECT_EQ(auth_.reused_refresh_tokens(), 0);
}

// The player signs out (or forgets the account) in one launcher: another launcher that is still
// signed in and refreshes afterwards saves nothing for the account, and the next start asks for
// the password (or no longer knows the account).
TEST_F(LaunchersOnOneHomeTest, ASignOutInOneLauncherHoldsAgainstARefreshInAnother) {
  struct Case {
    const char* command;
    Json args;
    Json roster;
  };
  const Case cases[] = {
      {"sign_out", Json::object(),
       Json::parse(R"([{"email":"a@t.test","remember":true,"active":true,"ready":false}])")},
      {"remove_account", {{"email", "a@t.test"}}, Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    save(app::Config{});
    auth_.set_token_lifetime(3600);
    sign_in_remembered();
    auth_.set_token_lifetime(30);
    auto staying = launcher();
    ASSERT_EQ(page_asks_for_the_pilot(*staying, 1)["value"], pilot_record);
    {
      auto leaving = launcher();
      ASSERT_EQ(ask(*leaving, 1, c.command, c.args), ok(nullptr));
    }
    // Whatever it answers, the launcher that stayed saves no token for the account.
    ask(*staying, 2, "get_pilot_record");
    staying.reset();
    auto next = launcher();
    EXPECT_EQ(ask(*next, 1, "auth_state")["value"]["accounts"], c.roster);
    if (c.roster.empty()) continue;
    EXPECT_EQ(ask(*next, 2, "switch_account", {{"email", "a@t.test"}}), error("password_required"));
    EXPECT_EQ(config().accounts.at(0).refresh_token, std::nullopt);
  }
}

// A key file that holds no whole key (a launcher killed as it made it, a disk that lost its
// content) is made again while no saved token is sealed with it; one that has sealed a saved
// token stays as it is, so that the token may still open should the key come back.
TEST_F(LaunchersOnOneHomeTest, AKeyFileWithoutAWholeKeyIsMadeAgainWhenNoTokenNeedsIt) {
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"cut short", "q83vEjRWeJqrze8SNFZ4mqvN7xI0Vnia"},
      {"not Base64", "%%%% not a key %%%%"},
  };
  for (const auto& [name, content] : damaged) {
    SCOPED_TRACE(name);
    save(app::Config{});
    fs::remove(key_file());
    write_file(key_file(), content);
    fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
    auto first = launcher();
    EXPECT_EQ(ask(*first, 1, "sign_in", {{"email", "a@t.test"}, {"password", "password"}, {"remember", true}}),
              ok("a@t.test"));
    EXPECT_NE(read_file(key_file()), content);
    first.reset();
    expect_next_start_signed_in(name);
  }

  // A token sealed with the key that the file held: the file is left alone.
  sign_in_remembered();
  const app::Config before = config();
  ASSERT_TRUE(before.accounts.at(0).refresh_token->starts_with("sealed-v1:kf:"));
  write_file(key_file(), "");
  auth_.add_user("b@t.test", "password");
  auto later = launcher();
  EXPECT_EQ(ask(*later, 1, "sign_in", {{"email", "b@t.test"}, {"password", "password"}, {"remember", true}}),
            error("Could not store the sign-in safely: the stored key is damaged"));
  EXPECT_EQ(read_file(key_file()), "");
  EXPECT_EQ(config().accounts, before.accounts);
}

// Holds a launcher right after it opened the file that it writes the key into (the second
// open of a path that names the key file: the first is the read that finds none).
class KeyFileHold {
 public:
  explicit KeyFileHold(const TempHome& home)
      : reached_(home.root() / "hold-reached"), until_(home.root() / "hold-until") {
    fs::remove(reached_);
    fs::remove(until_);
  }
  std::vector<std::string> environment() const {
    return failing_calls_environment({"TALVENOR_HOLD_CALL=open", "TALVENOR_HOLD_PATH=sign-in.key",
                                      "TALVENOR_HOLD_NTH=2", "TALVENOR_HOLD_REACHED=" + reached_.string(),
                                      "TALVENOR_HOLD_UNTIL=" + until_.string()});
  }
  // False when the launcher did not get there within a limit meant only to end a test that
  // would otherwise hang.
  bool wait_until_reached() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(reached_)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void release() const { write_file(until_, ""); }

 private:
  fs::path reached_;
  fs::path until_;
};

// A launcher killed as it makes the key file (its window closed, the computer switched off)
// leaves no key file that blocks every later remembered sign-in.
TEST_F(LaunchersOnOneHomeTest, AKillWhileTheKeyFileIsMadeBlocksNoLaterSignIn) {
  const KeyFileHold hold(home_);
  auto killed = launcher(hold.environment());
  killed->send(Json{
      {"id", 1}, {"cmd", "sign_in"}, {"args", {{"email", "a@t.test"}, {"password", "password"}, {"remember", true}}}});
  ASSERT_TRUE(hold.wait_until_reached());
  ::kill(killed->pid(), SIGKILL);
  EXPECT_EQ(killed->wait_exit(), 128 + SIGKILL);

  auto next = launcher();
  EXPECT_EQ(ask(*next, 1, "sign_in", {{"email", "a@t.test"}, {"password", "password"}, {"remember", true}}),
            ok("a@t.test"));
  next.reset();
  expect_next_start_signed_in("after the kill");
}

// Two launchers making the key file at the same moment: the one that comes second uses the
// first one's key, and neither finds a key file without a whole key.
TEST_F(LaunchersOnOneHomeTest, TwoFirstRememberedSignInsAtOnceBothHold) {
  auth_.add_user("b@t.test", "password");
  const KeyFileHold hold(home_);
  auto first = launcher(hold.environment());
  first->send(Json{
      {"id", 1}, {"cmd", "sign_in"}, {"args", {{"email", "a@t.test"}, {"password", "password"}, {"remember", true}}}});
  ASSERT_TRUE(hold.wait_until_reached());
  auto second = launcher();
  EXPECT_EQ(ask(*second, 1, "sign_in", {{"email", "b@t.test"}, {"password", "password"}, {"remember", true}}),
            ok("b@t.test"));
  hold.release();
  Json answer = first->settled(1, nullptr, std::chrono::minutes(2)).value_or(Json());
  answer.erase("id");
  EXPECT_EQ(answer, ok("a@t.test"));
  second.reset();
  first.reset();

  for (const char* email : {"b@t.test", "a@t.test"}) {
    auto next = launcher();
    EXPECT_EQ(ask(*next, 1, "switch_account", {{"email", email}}), ok(email));
  }
}

}  // namespace
}  // namespace talvenor::testing

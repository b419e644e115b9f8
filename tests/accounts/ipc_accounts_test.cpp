// The account commands through launcher-ipc, one process per launcher run, against the stand-in
// services. Calls sent together may start in any order, so calls whose order matters are sent
// in runs of their own, one after the other (`in_order`).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "account_fixture.hpp"
#include "accounts/auth_client.hpp"
#include "platform/file_lock.hpp"
#include "support/ipc_session.hpp"
#include "support/open_counter.hpp"

namespace talvenor::testing {
namespace {

namespace fs = std::filesystem;

class IpcAccountsTest : public AccountTest {
 protected:
  // Runs the calls in one launcher process; gives each call's settled line by its position.
  std::vector<Json> run(const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      lines.push_back(to_compact(Json{{"id", i}, {"cmd", calls[i].first}, {"args", calls[i].second}}));
    }
    const IpcRun ran = run_ipc(lines, ipc_options());
    EXPECT_EQ(ran.exit_code, 0);
    std::vector<Json> settled;
    for (std::size_t i = 0; i < calls.size(); ++i) settled.push_back(ran.settled(i));
    return settled;
  }
  // Each call in a launcher run of its own, one after the other.
  std::vector<Json> in_order(const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<Json> settled;
    settled.reserve(calls.size());
    for (const auto& call : calls) settled.push_back(run({call})[0]);
    return settled;
  }
  Json state() { return run({{"auth_state", Json::object()}})[0]["value"]; }
  static Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }
  static Json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }
  static Json outcome(Json line) {
    line.erase("id");
    return line;
  }
};

TEST_F(IpcAccountsTest, APlayerSignsUpStaysSignedInSwitchesAndLeaves) {
  const Json remember = {{"email", "first@x.y"}, {"password", "long enough"}, {"remember", true}};
  auto answers = in_order({{"sign_up", remember},
                           {"sign_in", {{"email", "second@x.y"}, {"password", "long enough"}, {"remember", false}}}});
  EXPECT_EQ(outcome(answers[0]), ok("signed_in"));
  EXPECT_EQ(outcome(answers[1]), error("Invalid login credentials"));

  auth_.set_confirmation_required(true);
  answers = run({{"sign_up", {{"email", "second@x.y"}, {"password", "long enough"}, {"remember", false}}}});
  EXPECT_EQ(outcome(answers[0]), ok("confirm"));

  // A new run: the remembered account is ready and the pilot record comes by refresh.
  pilot_.set_record("first@x.y", R"({"callsign": "Kestrel", "simSeconds": 90, "qualified": true})");
  const Json view = state();
  EXPECT_EQ(to_compact(view["email"]), R"("first@x.y")");
  EXPECT_EQ(to_compact(view["accounts"]), R"([{"email":"first@x.y","remember":true,"active":true,"ready":true}])");
  const auto before = auth_.requests_to("/auth/v1/token").size();
  answers = run({{"get_pilot_record", Json::object()}});
  EXPECT_EQ(to_compact(answers[0]["value"]), R"({"callsign":"Kestrel","simSeconds":90,"qualified":true,"url":null})");
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").size(), before + 1);
  EXPECT_EQ(config_file_text().find(auth_.issued_refresh_tokens().back()), std::string::npos);

  // Switching to an account that needs its password, then with it.
  auth_.add_user("second@x.y", "long enough");
  answers = in_order({{"sign_in", {{"email", "second@x.y"}, {"password", "long enough"}, {"remember", false}}},
                      {"switch_account", {{"email", "first@x.y"}}},
                      {"switch_account", {{"email", "second@x.y"}}},
                      {"switch_account", {{"email", "second@x.y"}, {"password", "long enough"}}},
                      {"reset_password", {{"email", "second@x.y"}}}});
  EXPECT_EQ(outcome(answers[0]), ok("second@x.y"));
  EXPECT_EQ(outcome(answers[1]), ok("first@x.y"));
  EXPECT_EQ(outcome(answers[2]), error("password_required"));
  EXPECT_EQ(outcome(answers[3]), ok("second@x.y"));
  EXPECT_EQ(outcome(answers[4]), ok(nullptr));

  // After a restart the account without remember is not ready; signing out the other keeps it
  // saved but not ready, and its pilot record now asks for the password.
  answers = in_order({{"switch_account", {{"email", "first@x.y"}}},
                      {"sign_out", Json::object()},
                      {"get_pilot_record", Json::object()}});
  EXPECT_EQ(outcome(answers[0]), ok("first@x.y"));
  EXPECT_EQ(outcome(answers[1]), ok(nullptr));
  EXPECT_EQ(outcome(answers[2]), error("Enter the password for first@x.y to sign in."));
  const Json after = state();
  EXPECT_EQ(to_compact(after["email"]), "null");
  EXPECT_EQ(to_compact(after["accounts"]), R"([{"email":"first@x.y","remember":true,"active":true,"ready":false},)"
                                           R"({"email":"second@x.y","remember":false,"active":false,"ready":false}])");
  std::vector<std::string> keys;
  for (const auto& [key, value] : after.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "accounts", "installed_version", "game_installed", "install_path",
                                            "installations"}));
  for (const char* key : {"installed_version", "game_installed", "install_path"}) {
    EXPECT_EQ(after[key], after["installations"]["classic"][key]) << key;
  }

  answers = run({{"remove_account", {{"email", "first@x.y"}}}, {"remove_account", {{"email", "second@x.y"}}}});
  EXPECT_EQ(outcome(answers[0]), ok(nullptr));
  EXPECT_EQ(outcome(answers[1]), ok(nullptr));
  EXPECT_EQ(to_compact(state()["accounts"]), "[]");
}

TEST_F(IpcAccountsTest, ExpiredSessionTextsForThePilotRecord) {
  auth_.add_user("pilot@x.y", "password");
  auto answers = run({{"sign_in", {{"email", "pilot@x.y"}, {"password", "password"}, {"remember", true}}}});
  ASSERT_EQ(outcome(answers[0]), ok("pilot@x.y"));
  // The saved token was spent elsewhere meanwhile; refresh tokens are single-use.
  ASSERT_TRUE(accounts::refresh_token_grant(app_.services(), auth_.issued_refresh_tokens().back(), "pilot@x.y"));
  answers = run({{"get_pilot_record", Json::object()}});
  EXPECT_EQ(outcome(answers[0]), error("The session for pilot@x.y expired. Please sign in again."));
}

// Two launchers on one home, each signing in accounts of its own at the same time: every
// change is a load-change-save that the other process waits for, so none is lost. Also where
// the lock file's name is taken by a folder or a FIFO, which is set aside for a lock file.
TEST_F(IpcAccountsTest, TwoLaunchersSigningInAtOnceKeepEveryAccount) {
  constexpr int per_launcher = 20;
  const fs::path lock_file = home_.app_config_dir() / "config.json.lock";
  const std::pair<const char*, std::function<void()>> lock_names[] = {
      {"free", [] {}},
      {"folder", [&] { write_file(lock_file / "inside.txt", "kept"); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0644), 0); }},
  };
  for (const auto& [kind, take_the_name] : lock_names) {
    save(app::Config{});
    fs::remove(lock_file);
    take_the_name();
    std::vector<std::unique_ptr<IpcSession>> launchers;
    launchers.reserve(2);
    for (int l = 0; l < 2; ++l) launchers.push_back(std::make_unique<IpcSession>(ipc_options()));
    for (int i = 0; i < per_launcher; ++i) {
      for (int l = 0; l < 2; ++l) {
        const std::string email = std::string(kind) + "-l" + std::to_string(l) + "p" + std::to_string(i) + "@x.y";
        auth_.add_user(email, "password");
        launchers[l]->send(Json{{"id", i},
                                {"cmd", "sign_in"},
                                {"args", {{"email", email}, {"password", "password"}, {"remember", i % 2 == 0}}}});
      }
    }
    for (auto& launcher : launchers) {
      const std::vector<Json> answers = launcher->rest();
      EXPECT_EQ(answers.size(), static_cast<std::size_t>(per_launcher)) << kind;
      for (const Json& answer : answers) EXPECT_EQ(answer["ok"], true) << kind << " " << answer.dump();
    }
    launchers.clear();
    std::set<std::string> emails;
    for (const auto& account : config().accounts) emails.insert(account.email);
    EXPECT_EQ(emails.size(), 2u * per_launcher) << kind;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file))) << kind;
  }
}

// Another launcher holds the settings lock (stopped, or on a slow network home) while this one
// signs in a second account: the sign-in's change waits for it, but the location change and the
// state view on the window's thread answer at once, before the sign-in does; and the failed
// sign-in leaves the first account signed in.
TEST_F(IpcAccountsTest, AHeldSettingsLockNeitherHoldsUpTheWindowNorSignsThePlayerOut) {
  auth_.add_user("first@x.y", "password");
  auth_.add_user("second@x.y", "password");
  pilot_.set_record("first@x.y", R"({"callsign": "Kestrel", "simSeconds": 90, "qualified": true})");
  const std::string busy = "Another Talvenor Launcher is changing the settings. Try again.";
  const fs::path parent = home_.root() / "Games";
  IpcSession launcher(ipc_options());
  const auto ask = [&launcher](int id, const char* command, Json args = Json::object()) {
    launcher.send(Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}});
  };
  ask(1, "sign_in", {{"email", "first@x.y"}, {"password", "password"}, {"remember", false}});
  ASSERT_EQ(outcome(launcher.settled(1).value_or(Json())), ok("first@x.y"));

  const fs::path lock_file = home_.app_config_dir() / "config.json.lock";
  std::optional<platform::FileLock> other = platform::FileLock::try_lock(lock_file);
  ASSERT_TRUE(other->held());
  OpenCounter tries(lock_file);
  ask(2, "sign_in", {{"email", "second@x.y"}, {"password", "password"}, {"remember", true}});
  ASSERT_GT(tries.wait_and_take(), 0);  // the sign-in waits for the other launcher now
  ask(3, "set_install_location", {{"parent", parent.native()}});
  ask(4, "auth_state");
  std::vector<Json> settled;
  for (int i = 0; i < 3; ++i) {
    auto line = launcher.next();
    ASSERT_TRUE(line);
    settled.push_back(std::move(*line));
  }
  other.reset();
  ASSERT_EQ(settled[0]["id"], 3);
  EXPECT_EQ(outcome(settled[0]), error(busy));
  ASSERT_EQ(settled[1]["id"], 4);
  EXPECT_EQ(to_compact(settled[1]["value"]["email"]), R"("first@x.y")");
  ASSERT_EQ(settled[2]["id"], 2);
  EXPECT_EQ(outcome(settled[2]), error(busy));

  // The first account is still the signed-in one, and the roster knows nothing of the second.
  ask(5, "auth_state");
  EXPECT_EQ(to_compact(launcher.settled(5).value_or(Json())["value"]["accounts"]),
            R"([{"email":"first@x.y","remember":false,"active":true,"ready":true}])");
  ask(6, "get_pilot_record");
  EXPECT_EQ(to_compact(launcher.settled(6).value_or(Json())["value"]["callsign"]), R"("Kestrel")");
  ask(7, "set_install_location", {{"parent", parent.native()}});
  EXPECT_EQ(outcome(launcher.settled(7).value_or(Json())), ok((parent / "Talvenor Next").native()));
}

// A shortage of the moment while the settings lock is tried (no memory for the lock's record,
// no descriptor left) or a signal says nothing of another launcher: it must never count as a
// file system without locks, which lets a change go on unlocked. Held by another, the lock stays
// refused; free, a change that may wait takes it once the shortage has passed.
TEST_F(IpcAccountsTest, AShortageWhileTheSettingsLockIsTriedNeverTurnsItOff) {
  struct Case {
    const char* name;
    std::string injected;
  };
  const Case cases[] = {
      {"flock-enomem", "TALVENOR_FAIL_FLOCK=" + std::to_string(ENOMEM)},
      {"flock-eintr", "TALVENOR_FAIL_FLOCK=" + std::to_string(EINTR)},
      {"open-enomem", "TALVENOR_FAIL_OPEN=" + std::to_string(ENOMEM)},
      {"open-emfile", "TALVENOR_FAIL_OPEN=" + std::to_string(EMFILE)},
      {"open-enfile", "TALVENOR_FAIL_OPEN=" + std::to_string(ENFILE)},
      {"open-eintr", "TALVENOR_FAIL_OPEN=" + std::to_string(EINTR)},
  };
  const fs::path lock_file = home_.app_config_dir() / "config.json.lock";
  fs::create_directories(lock_file.parent_path());
  // Removed by a locked save only: what a crash may have left.
  const fs::path in_flight = home_.app_config_dir() / "config.json.tmp-Ab12Cd";
  for (const Case& c : cases) {
    const std::vector<std::string> once = {c.injected, "TALVENOR_FAIL_TIMES=1", "TALVENOR_FAIL_PATH=config.json.lock",
                                           "TALVENOR_FAIL_FLOCK_PATH=config.json.lock"};
    {
      const platform::FileLock other = platform::FileLock::try_lock(lock_file);
      ASSERT_TRUE(other.held());
      IpcSession launcher(ipc_options(), failing_calls_environment(once));
      launcher.send(
          Json{{"id", 1}, {"cmd", "set_install_location"}, {"args", {{"parent", (home_.root() / c.name).native()}}}});
      EXPECT_EQ(
          launcher.settled(1),
          (Json{{"id", 1}, {"ok", false}, {"error", "Another Talvenor Launcher is changing the settings. Try again."}}))
          << c.name;
      EXPECT_NE(config().next.install_root, home_.root() / c.name / "Talvenor Next") << c.name;
    }
    const std::string email = std::string(c.name) + "@x.y";
    auth_.add_user(email, "password");
    write_file(in_flight, "{}");
    IpcSession launcher(ipc_options(), failing_calls_environment(once));
    launcher.send(Json{
        {"id", 1}, {"cmd", "sign_in"}, {"args", {{"email", email}, {"password", "password"}, {"remember", false}}}});
    EXPECT_EQ(launcher.settled(1), (Json{{"id", 1}, {"ok", true}, {"value", email}})) << c.name;
    EXPECT_EQ(config().active_email, email) << c.name;
    EXPECT_FALSE(fs::exists(in_flight)) << c.name;
  }
}

// Where the file system refuses every lock (an NFS home without its lock service, some FUSE
// file systems), changes are saved as they were before there was any lock.
TEST_F(IpcAccountsTest, ChangesAreSavedWhereTheFileSystemRefusesLocks) {
  const std::pair<const char*, int> refusals[] = {{"ebadf", EBADF}, {"enolck", ENOLCK}, {"eopnotsupp", EOPNOTSUPP}};
  for (const auto& [name, code] : refusals) {
    const std::string email = std::string(name) + "@x.y";
    auth_.add_user(email, "password");
    const fs::path parent = home_.root() / name;
    // Another launcher's copy on its way to its rename: without a lock nobody can tell it from
    // one a crash left, so it stays.
    const fs::path in_flight = home_.app_config_dir() / "config.json.tmp-Ab12Cd";
    write_file(in_flight, "{}");
    IpcSession launcher(ipc_options(), failing_calls_environment({"TALVENOR_FAIL_FLOCK=" + std::to_string(code)}));
    launcher.send(Json{
        {"id", 1}, {"cmd", "sign_in"}, {"args", {{"email", email}, {"password", "password"}, {"remember", true}}}});
    launcher.send(Json{{"id", 2}, {"cmd", "set_install_location"}, {"args", {{"parent", parent.native()}}}});
    const std::vector<Json> answers = launcher.rest();
    EXPECT_EQ(answers.size(), 2u) << name;
    for (const Json& answer : answers) EXPECT_EQ(answer["ok"], true) << name << " " << answer.dump();
    const app::Config saved = config();
    EXPECT_EQ(saved.active_email, email) << name;
    EXPECT_EQ(saved.next.install_root, parent / "Talvenor Next") << name;
    EXPECT_TRUE(fs::exists(in_flight)) << name;
  }
}

}  // namespace
}  // namespace talvenor::testing

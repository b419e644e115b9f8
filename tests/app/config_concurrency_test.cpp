#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_fixture.hpp"
#include "support/open_counter.hpp"

extern char** environ;

namespace talvenor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConfigLockTest : public AccountTest {};

// Another process that takes the settings folder's lock (and the folder itself, which
// launchers locked before) and then is stopped with them held, as by SIGSTOP or a debugger.
class StoppedHolder {
 public:
  explicit StoppedHolder(const fs::path& settings_folder) {
    const fs::path ready = settings_folder.parent_path() / "holder-ready";
    std::vector<std::string> args = {"flock",
                                     settings_folder.native(),
                                     "flock",
                                     (settings_folder / "config.json.lock").native(),
                                     "sh",
                                     "-c",
                                     "echo $$ > '" + ready.native() + ".tmp' && mv '" + ready.native() + ".tmp' '" +
                                         ready.native() + "' && kill -STOP $$"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&flock_, "flock", nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "flock(1) cannot be started";
      return;
    }
    // Until it is ready, or has ended without taking the locks.
    while (!fs::exists(ready) && ::waitpid(flock_, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(10ms);
    if (fs::exists(ready)) stopped_ = std::stoi(read_file(ready));
    if (stopped_ <= 0) ADD_FAILURE() << "the holder did not take the lock";
  }
  ~StoppedHolder() { release(); }
  StoppedHolder(const StoppedHolder&) = delete;
  StoppedHolder& operator=(const StoppedHolder&) = delete;

  // Ends it; its locks go with it.
  void release() {
    if (stopped_ > 0) ::kill(stopped_, SIGKILL);
    stopped_ = -1;
    if (flock_ > 0) ::waitpid(flock_, nullptr, 0);
    flock_ = -1;
  }

 private:
  pid_t flock_ = -1;
  pid_t stopped_ = -1;
};

// A launcher process stopped while it holds the settings lock: the view (on the window's
// thread) answers at once, a change gives up after a few seconds with a text of its own, and
// once the holder is gone changes go through again.
TEST_F(ConfigLockTest, AStoppedHolderOfTheSettingsLockNeverHoldsUpTheView) {
  auth_.add_user("a@x.y", "password");
  app::Config saved;
  saved.accounts = {{"b@x.y", false, std::nullopt}};
  save(saved);
  Answer view{};
  Answer signed_in{};
  {
    StoppedHolder holder(home_.app_config_dir());
    OpenCounter tries(home_.app_config_dir() / "config.json.lock");
    auto signing_in = send("sign_in", {{"email", "a@x.y"}, {"password", "password"}, {"remember", false}});
    // The view is asked while the sign-in waits for the lock: it has tried it at least once.
    while (tries.take() == 0) std::this_thread::sleep_for(1ms);
    auto viewing = send("auth_state");
    view = viewing.get();
    signed_in = signing_in.get();
    holder.release();
  }
  EXPECT_EQ(to_compact(view.value["accounts"]), R"([{"email":"b@x.y","remember":false,"active":false,"ready":false}])");
  EXPECT_FALSE(signed_in.ok);
  EXPECT_EQ(signed_in.value, "Another Talvenor Launcher is changing the settings. Try again.");
  EXPECT_EQ(sign_in("a@x.y", "password", false).value, "a@x.y");
  EXPECT_EQ(config().accounts.size(), 2u);
}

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

// Two launchers on one home where the install folder's lock cannot simply be taken: a lock name
// that something else has, a folder that does not exist yet, a file system that refuses locks.
// Each launcher is a launcher-ipc process of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "command_fixture.hpp"
#include "install/install_update.hpp"
#include "support/ipc_session.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::IpcSession;
using testing::read_file;
using testing::write_file;

const std::string busy_text = "An installation is already in progress. Please wait.";

class TwoLaunchers : public CommandFixture {
 protected:
  TwoLaunchers() { sign_in(); }

  std::vector<std::string> options() { return {"--game-base-url", service_.base_url()}; }
  static Json call(int id, const char* command, Json args = Json::object()) {
    return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}};
  }
  static constexpr int data_files = 150;
  // A package with enough files that two unpacks and swaps overlap.
  static testing::ZipBuilder package_of(const std::string& version) {
    testing::ZipBuilder builder = next_package(version);
    for (int i = 0; i < data_files; ++i) builder.file("Data/" + std::to_string(i) + ".txt", version);
    return builder;
  }
  // Whether next's game is the whole tree of `version`.
  ::testing::AssertionResult whole_game(const std::string& version) {
    const fs::path game = next_folder() / "game";
    if (!fs::exists(game / "TalvenorNext.exe") ||
        read_file(game / "TalvenorNext.exe") != "#!/bin/sh\n# " + version + "\n") {
      return ::testing::AssertionFailure() << "no executable of " << version;
    }
    for (int i = 0; i < data_files; ++i) {
      const fs::path file = game / "Data" / (std::to_string(i) + ".txt");
      if (!fs::exists(file) || read_file(file) != version) return ::testing::AssertionFailure() << file;
    }
    return ::testing::AssertionSuccess();
  }
  // Two launchers install `version` at once: one or both answer it (the other is told an
  // install is in progress), and the game is then that whole version.
  void installs_at_once(const std::string& version, const std::vector<std::string>& environment) {
    SCOPED_TRACE(version);
    IpcSession first(options(), environment);
    IpcSession second(options(), environment);
    first.send(call(1, "install_update"));
    second.send(call(1, "install_update"));
    int installed = 0;
    for (IpcSession* launcher : {&first, &second}) {
      const auto answer = launcher->settled(1, nullptr, std::chrono::seconds(120));
      ASSERT_TRUE(answer);
      if ((*answer)["ok"] == true) {
        EXPECT_EQ((*answer)["value"], version);
        ++installed;
      } else {
        EXPECT_EQ((*answer)["error"], busy_text);
      }
    }
    EXPECT_GE(installed, 1);
    EXPECT_TRUE(whole_game(version));
    EXPECT_EQ(record(SimulatorId::next), (app::Installation{version, version, std::nullopt}));
  }
};

// A folder or a FIFO at the lock's name is set aside, so the two installs still exclude each
// other: after every round in which one answered its version, the game is that whole version.
TEST_F(TwoLaunchers, InstallsAtOnceWhereTheLockNameIsTakenLeaveAWholeGame) {
  const fs::path lock_file = next_folder() / ".talvenor-install.lock";
  for (int round = 1; round <= 10; ++round) {
    const std::string version = std::to_string(round) + ".0";
    publish(SimulatorId::next, version, package_of(version));
    fs::create_directories(next_folder());
    fs::remove(lock_file);
    if (round % 2 == 1) {
      write_file(lock_file / "inside.txt", "");
    } else {
      ASSERT_EQ(::mkfifo(lock_file.c_str(), 0644), 0);
    }
    installs_at_once(version, {});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file))) << round;
  }
}

// Before the first install the folder does not exist; an install whose manifest is on its way
// and a location change in another launcher must not both go through, or the record would name
// an empty folder and the game would sit unrecorded in the old one.
TEST_F(TwoLaunchers, AFirstInstallAndALocationChangeExcludeEachOther) {
  const Json manifest = publish(SimulatorId::next, "2.0", next_package("v2"));
  struct Gate {
    std::promise<void> arrived;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag first;
  };
  auto gate = std::make_shared<Gate>();
  service_.server().on("GET", testing::manifest_path,
                       [gate, text = manifest.dump()](const httplib::Request&, httplib::Response& response) {
                         std::call_once(gate->first, [&] { gate->arrived.set_value(); });
                         gate->released.wait();
                         response.set_content(text, "application/json");
                       });
  ASSERT_FALSE(fs::exists(next_folder()));

  IpcSession installing(options());
  installing.send(call(1, "install_update"));
  ASSERT_EQ(gate->arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  IpcSession choosing(options());
  choosing.send(call(2, "set_install_location", {{"parent", (home_.root() / "Elsewhere").native()}}));
  const auto chose = choosing.settled(2);
  gate->release.set_value();
  const auto installed = installing.settled(1, nullptr, std::chrono::seconds(60));

  ASSERT_TRUE(chose);
  ASSERT_TRUE(installed);
  EXPECT_EQ(*chose, (Json{{"id", 2}, {"ok", false}, {"error", busy_text}}));
  EXPECT_EQ(*installed, (Json{{"id", 1}, {"ok", true}, {"value", "2.0"}}));
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"2.0", "2.0", std::nullopt}));
  EXPECT_TRUE(fs::exists(next_folder() / "game/TalvenorNext.exe"));
  EXPECT_FALSE(fs::exists(home_.root() / "Elsewhere"));
}

// Another launcher records a new location after an install has loaded the settings and before
// it has locked the folder they named (the install held right after it opened that folder's
// lock file): the install must follow the record, or the game would sit unrecorded in the old
// folder while the record names an empty one.
TEST_F(TwoLaunchers, ALocationChangeBetweenAnInstallsLoadAndItsLockIsFollowed) {
  publish(SimulatorId::next, "2.0", next_package("v2"));
  const fs::path reached = home_.root() / "hold-reached";
  const fs::path go_on = home_.root() / "hold-go-on";
  IpcSession installing(
      options(),
      testing::failing_calls_environment(
          {"TALVENOR_HOLD_CALL=open", "TALVENOR_HOLD_PATH=" + (next_folder() / ".talvenor-install.lock").native(),
           "TALVENOR_HOLD_REACHED=" + reached.native(), "TALVENOR_HOLD_UNTIL=" + go_on.native()}));
  installing.send(call(1, "install_update"));
  for (int i = 0; i < 6000 && !fs::exists(reached); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(reached));

  const fs::path elsewhere = home_.root() / "Elsewhere" / "Talvenor Next";
  IpcSession choosing(options());
  choosing.send(call(2, "set_install_location", {{"parent", elsewhere.parent_path().native()}}));
  const auto chose = choosing.settled(2);
  write_file(go_on, "");
  const auto installed = installing.settled(1, nullptr, std::chrono::seconds(60));

  EXPECT_EQ(chose, (Json{{"id", 2}, {"ok", true}, {"value", elsewhere.native()}}));
  EXPECT_EQ(installed, (Json{{"id", 1}, {"ok", true}, {"value", "2.0"}}));
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"2.0", "2.0", elsewhere}));
  EXPECT_EQ(read_file(elsewhere / "game/TalvenorNext.exe"), "#!/bin/sh\n# v2\n");
  EXPECT_FALSE(fs::exists(next_folder() / "game"));
}

// Where the file system refuses every flock (an NFS home without its lock service), the lock
// that records its owner keeps two launchers apart: an install goes through, Play still starts
// the game, and nothing of theirs is left behind.
TEST_F(TwoLaunchers, WhereFlockIsRefusedAnInstallGoesThroughAndPlayStartsTheGame) {
  publish(SimulatorId::next, "1.0", next_package("v1"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "1.0");
  const std::pair<int, const char*> refusals[] = {
      {ENOLCK, "No locks available"},
      {EBADF, "Bad file descriptor"},
      {EOPNOTSUPP, "Operation not supported"},
  };
  int round = 1;
  for (const auto& [code, reason] : refusals) {
    const std::string version = std::to_string(++round) + ".0";
    publish(SimulatorId::next, version, next_package(version));
    IpcSession launcher(options(), testing::failing_calls_environment({"TALVENOR_FAIL_FLOCK=" + std::to_string(code)}));
    launcher.send(call(1, "launch_game"));
    EXPECT_EQ(launcher.settled(1), (Json{{"id", 1}, {"ok", true}, {"value", nullptr}})) << reason;
    launcher.send(call(2, "install_update"));
    EXPECT_EQ(launcher.settled(2, nullptr, std::chrono::seconds(60)),
              (Json{{"id", 2}, {"ok", true}, {"value", version}}))
        << reason;
    EXPECT_EQ(read_file(next_folder() / "game/TalvenorNext.exe"), "#!/bin/sh\n# " + version + "\n") << reason;
    EXPECT_EQ(record(SimulatorId::next), (app::Installation{version, version, std::nullopt})) << reason;
    EXPECT_FALSE(fs::exists(fs::symlink_status(next_folder() / ".talvenor-install.owner"))) << reason;
  }
}

// Two installs at once where flock is refused: after every round in which one answered its
// version, the game is that whole version; the other was told an install is in progress.
TEST_F(TwoLaunchers, InstallsAtOnceWhereFlockIsRefusedLeaveAWholeGame) {
  const auto environment = testing::failing_calls_environment({"TALVENOR_FAIL_FLOCK=" + std::to_string(ENOLCK)});
  for (int round = 1; round <= 10; ++round) {
    const std::string version = std::to_string(round) + ".0";
    publish(SimulatorId::next, version, package_of(version));
    installs_at_once(version, environment);
  }
}

// Where flock is refused, a launcher that is killed in the middle of an install leaves its
// lock file behind; the next launcher sees its owner gone and takes the folder over.
TEST_F(TwoLaunchers, WhereFlockIsRefusedAKilledInstallsLockIsTakenOver) {
  const auto environment = testing::failing_calls_environment({"TALVENOR_FAIL_FLOCK=" + std::to_string(ENOLCK)});
  const fs::path inside = home_.root() / "installer-running";
  const fs::path go_on = home_.root() / "installer-may-end";
  testing::ZipBuilder held = next_package("v1");
  held.executable(runtime_installer, "#!/bin/sh\n: > '" + inside.native() + "'\nwhile [ ! -e '" + go_on.native() +
                                         "' ]; do sleep 0.05; done\n");
  publish(SimulatorId::next, "1.0", held);
  {
    IpcSession killed(options(), environment);
    killed.send(call(1, "install_update"));
    while (!fs::exists(inside)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    IpcSession other(options(), environment);
    other.send(call(1, "install_update"));
    EXPECT_EQ(other.settled(1, nullptr, std::chrono::seconds(60)),
              (Json{{"id", 1}, {"ok", false}, {"error", busy_text}}));
    ::kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.wait_exit(), 128 + SIGKILL);
    write_file(go_on, "");  // the killed launcher's installer ends too
  }
  EXPECT_TRUE(fs::is_regular_file(next_folder() / ".talvenor-install.owner"));

  publish(SimulatorId::next, "2.0", next_package("v2"));
  IpcSession next(options(), environment);
  next.send(call(1, "install_update"));
  EXPECT_EQ(next.settled(1, nullptr, std::chrono::seconds(60)), (Json{{"id", 1}, {"ok", true}, {"value", "2.0"}}));
  EXPECT_EQ(read_file(next_folder() / "game/TalvenorNext.exe"), "#!/bin/sh\n# v2\n");
}

// The content sync of an install whose package is current is guarded as the package is: under
// the lock that records its owner where flock is refused, and refused (the content file left
// as it was) where that lock cannot be had either.
TEST_F(TwoLaunchers, ContentFilesAreSyncedOnlyUnderALock) {
  publish(SimulatorId::classic, "1.0", classic_package(), {{"pak_p.pak", "first"}});
  ASSERT_EQ(install_update(app_, SimulatorId::classic), "1.0");
  const fs::path pak = classic_folder() / "content/pak_p.pak";
  const std::string flock_refused = "TALVENOR_FAIL_FLOCK=" + std::to_string(ENOLCK);

  // The package stays current; only the content file changes.
  Json manifest = publish(SimulatorId::classic, "1.1", classic_package(), {{"pak_p.pak", "second"}});
  manifest["shellVersion"] = "1.0";
  service_.set_manifest(SimulatorId::classic, manifest);
  IpcSession refused(options(), testing::failing_calls_environment({flock_refused, "TALVENOR_FAIL_OPEN_CREATE=13",
                                                                    "TALVENOR_FAIL_PATH=.talvenor-install.owner"}));
  refused.send(call(1, "install_update", {{"simulator", "classic"}}));
  EXPECT_EQ(refused.settled(1, nullptr, std::chrono::seconds(60)),
            (Json{{"id", 1},
                  {"ok", false},
                  {"error",
                   "The install folder cannot be locked against another Talvenor Launcher, so nothing was "
                   "changed: Permission denied (os error 13)"}}));
  EXPECT_EQ(read_file(pak), "first");
  EXPECT_EQ(content_requests(SimulatorId::classic, "1.1", "pak_p.pak"), 0u);
  EXPECT_EQ(record(SimulatorId::classic).installed_version, "1.0");

  IpcSession locked(options(), testing::failing_calls_environment({flock_refused}));
  locked.send(call(1, "install_update", {{"simulator", "classic"}}));
  EXPECT_EQ(locked.settled(1, nullptr, std::chrono::seconds(60)), (Json{{"id", 1}, {"ok", true}, {"value", "1.1"}}));
  EXPECT_EQ(read_file(pak), "second");
  EXPECT_EQ(package_requests(SimulatorId::classic, "1.1"), 0u);
}

}  // namespace
}  // namespace talvenor::install

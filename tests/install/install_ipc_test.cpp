// The three commands as the page sees them, through launcher-ipc against the stand-in game
// service: answers, events and what they leave on disk.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_fixture.hpp"
#include "support/ipc_session.hpp"
#include "support/varied_bytes.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::run_ipc;

class InstallIpc : public CommandFixture {
 protected:
  std::vector<std::string> options() { return {"--game-base-url", service_.base_url()}; }
};

TEST_F(InstallIpc, ChooseInstallAndLaunch) {
  sign_in();
  const fs::path parent = home_.root() / "My Games";
  const fs::path folder = parent / "Talvenor Next";
  const Json manifest = publish(SimulatorId::next, "4.2", next_package());
  const Json choose{{"id", 1}, {"cmd", "set_install_location"}, {"args", {{"parent", parent.native()}}}};
  const Json install{{"id", 2}, {"cmd", "install_update"}, {"args", Json::object()}};
  const testing::IpcRun first = run_ipc({to_compact(choose), to_compact(install)}, options());
  EXPECT_EQ(first.settled(1), (Json{{"id", 1}, {"ok", true}, {"value", folder.native()}}));
  EXPECT_EQ(first.settled(2), (Json{{"id", 2}, {"ok", true}, {"value", "4.2"}}));
  const std::uint64_t size = manifest["sizeBytes"];
  std::vector<Json> payloads;
  for (const Json& line : first.events()) {
    EXPECT_EQ(line["event"], "install-progress");
    payloads.push_back(line["payload"]);
  }
  EXPECT_EQ(payloads,
            (std::vector<Json>{progress("download", size, size), progress("install", 0, 0), progress("done", 0, 0)}));
  EXPECT_TRUE(fs::exists(folder / "game/TalvenorNext.exe"));
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"4.2", "4.2", folder}));

  // Installed: the location is fixed now, and classic cannot be started.
  const testing::IpcRun second =
      run_ipc({R"({"id": 3, "cmd": "set_install_location", "args": {"parent": "/elsewhere"}})",
               R"({"id": 4, "cmd": "launch_game", "args": {"simulator": "classic"}})",
               R"({"id": 5, "cmd": "install_update", "args": {"simulator": {"next": null}}})"},
              options());
  EXPECT_EQ(second.settled(3)["error"], "The install location cannot be changed after the game is installed.");
  EXPECT_EQ(second.settled(4)["error"], "Classic has retired. Update and launch Talvenor.");
  EXPECT_EQ(second.settled(5)["value"], "4.2");
  EXPECT_EQ(package_requests(SimulatorId::next, "4.2"), 1u);

  const testing::IpcRun third = run_ipc({R"({"id": 6, "cmd": "launch_game", "args": {}})"}, options());
  EXPECT_EQ(third.settled(6), (Json{{"id", 6}, {"ok", true}, {"value", nullptr}}));
  std::size_t handoffs = 0;
  for (const auto& entry : fs::directory_iterator(user_data() / "handoffs")) {
    ++handoffs;
    EXPECT_TRUE(entry.path().filename().native().starts_with("talvenor-launch-"));
  }
  EXPECT_EQ(handoffs, 1u);
}

// What the runtime installer prints goes to standard error, never among the answers.
TEST_F(InstallIpc, AChildsOutputStaysOutOfTheProtocol) {
  sign_in();
  testing::ZipBuilder chatty;
  chatty.executable("TalvenorNext.exe", "#!/bin/sh\n")
      .executable("TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "#!/bin/sh\n")
      .executable(runtime_installer, "#!/bin/sh\necho 'installing the runtime'\n");
  publish(SimulatorId::next, "1.0", chatty);
  const testing::IpcRun run = run_ipc({R"({"id": 1, "cmd": "install_update", "args": {}})"}, options());
  EXPECT_EQ(run.settled(1)["value"], "1.0");
  for (const Json& line : run.lines) EXPECT_TRUE(line.contains("id") || line.contains("event")) << line.dump();
}

// Two launchers on one home: while one is inside the runtime installer of an update, the
// other's Play, location change and second install are refused, its state view takes nothing
// away, and the update's new tree arrives whole.
TEST_F(InstallIpc, ASecondLauncherLeavesAnUpdateInProgressAlone) {
  sign_in();
  publish(SimulatorId::next, "1.0", next_package("v1"));
  ASSERT_EQ(run_ipc({R"({"id": 1, "cmd": "install_update", "args": {}})"}, options()).settled(1)["value"], "1.0");

  const fs::path inside = home_.root() / "installer-running";
  const fs::path go_on = home_.root() / "installer-may-end";
  testing::ZipBuilder held;
  held.executable("TalvenorNext.exe", "#!/bin/sh\n# v2\n")
      .executable("TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "#!/bin/sh\n")
      .file("Data/only-in-2.0.txt", "new")
      .executable(runtime_installer, "#!/bin/sh\n: > '" + inside.native() + "'\nwhile [ ! -e '" + go_on.native() +
                                         "' ]; do sleep 0.05; done\n");
  publish(SimulatorId::next, "2.0", held);

  testing::IpcSession updating(options());
  updating.send(Json{{"id", 1}, {"cmd", "install_update"}, {"args", Json::object()}});
  while (!fs::exists(inside)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const std::string busy = "An installation is already in progress. Please wait.";
  testing::IpcSession other(options());
  const Json calls[] = {
      {{"id", 2}, {"cmd", "launch_game"}, {"args", Json::object()}},
      {{"id", 3}, {"cmd", "set_install_location"}, {"args", {{"parent", (home_.root() / "Elsewhere").native()}}}},
      {{"id", 4}, {"cmd", "install_update"}, {"args", Json::object()}},
  };
  for (const Json& call : calls) {
    other.send(call);
    EXPECT_EQ(other.settled(call["id"]), (Json{{"id", call["id"]}, {"ok", false}, {"error", busy}})) << call.dump();
  }
  other.send(Json{{"id", 5}, {"cmd", "auth_state"}, {"args", Json::object()}});
  EXPECT_EQ(other.settled(5).value_or(Json())["ok"], true);
  // The installing launcher itself answers Play at once too: its install holds one worker of
  // the runtime it starts with, never all of them.
  updating.send(Json{{"id", 6}, {"cmd", "launch_game"}, {"args", Json::object()}});
  EXPECT_EQ(updating.settled(6, nullptr, std::chrono::minutes(2)), (Json{{"id", 6}, {"ok", false}, {"error", busy}}));
  EXPECT_EQ(testing::read_file(next_folder() / "game.next/Data/only-in-2.0.txt"), "new");

  testing::write_file(go_on, "");
  EXPECT_EQ(updating.settled(1, nullptr, std::chrono::seconds(60)).value_or(Json())["value"], "2.0");
  EXPECT_EQ(testing::read_file(next_folder() / "game/TalvenorNext.exe"), "#!/bin/sh\n# v2\n");
  EXPECT_EQ(testing::read_file(next_folder() / "game/Data/only-in-2.0.txt"), "new");
  EXPECT_FALSE(fs::exists(next_folder() / "game.next"));
  EXPECT_FALSE(fs::exists(next_folder() / "game.previous"));
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"2.0", "2.0", std::nullopt}));
  EXPECT_EQ(package_requests(SimulatorId::next, "2.0"), 1u);

  // The lock goes with each command: the other launcher plays, then this one updates again.
  other.send(Json{{"id", 6}, {"cmd", "launch_game"}, {"args", Json::object()}});
  EXPECT_EQ(other.settled(6), (Json{{"id", 6}, {"ok", true}, {"value", nullptr}}));
  updating.send(Json{{"id", 7}, {"cmd", "install_update"}, {"args", Json::object()}});
  EXPECT_EQ(updating.settled(7).value_or(Json())["value"], "2.0");
}

// The disk reports a failed write-out of a window of the download while it is written; the
// final flush would then find nothing wrong (the error is taken by the call that saw it), so
// the download fails with that error: the temporary file stays, the old file and the record
// too.
TEST_F(InstallIpc, AWriteOutErrorDuringTheDownloadFailsIt) {
  sign_in();
  publish(SimulatorId::classic, "1.0", classic_package(), {{"pak_p.pak", "right"}});
  ASSERT_EQ(install_update(app_, SimulatorId::classic), "1.0");

  const auto bytes = std::make_shared<const std::string>(testing::varied_bytes(6u << 20));
  publish(SimulatorId::classic, "1.1", classic_package(), {{"pak_p.pak", *bytes}});
  const fs::path refused = home_.root() / "refused-calls.log";
  // Past the first window of write-out the rest waits until the driver has tried it.
  service_.server().on(
      "GET", "/content/classic/1.1/pak_p.pak", [bytes, refused](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(bytes->size(), "application/octet-stream",
                                      [bytes, refused](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        for (int i = 0; offset >= (5u << 20) && i < 3000 && !fs::exists(refused); ++i) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                        }
                                        const std::size_t n = std::min<std::size_t>(256u << 10, bytes->size() - offset);
                                        return sink.write(bytes->data() + offset, n);
                                      });
      });
  testing::IpcSession driver(options(),
                             testing::failing_calls_environment(
                                 {"TALVENOR_FAIL_SYNC_FILE_RANGE=5", "TALVENOR_FAILED_CALLS_LOG=" + refused.native()}));
  driver.send(Json{{"id", 1}, {"cmd", "install_update"}, {"args", {{"simulator", "classic"}}}});
  const auto answer = driver.settled(1, nullptr, std::chrono::seconds(60));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"id", 1}, {"ok", false}, {"error", "Input/output error (os error 5)"}}));
  EXPECT_TRUE(testing::read_file(classic_folder() / "content/pak_p.pak") == "right");
  EXPECT_TRUE(fs::exists(classic_folder() / "content/pak_p.part"));
  EXPECT_EQ(record(SimulatorId::classic).installed_version, "1.0");
}

// A damaged or hand-edited config.json may name a folder of the player's as the install
// folder; none of the commands may replace or remove what the player keeps there.
TEST_F(InstallIpc, AnInstallRootThatNoLocationChoiceWritesCountsAsNone) {
  sign_in();
  publish(SimulatorId::next, "1.0", next_package());
  const fs::path player = home_.root() / "Player";
  fs::create_directories(home_.root() / "Links");
  fs::create_directory_symlink(player, home_.root() / "Links/Player");
  const fs::path roots[] = {player, home_.root() / "Links/Player", player / "Talvenor Next/..", home_.root(), "/"};
  const std::vector<std::pair<fs::path, std::string>> kept = {
      {"game/mine.txt", "game"},    {"game.next/mine.txt", "next"}, {"game.previous/mine.txt", "previous"},
      {"content/mod_P.pak", "mod"}, {"download.zip", "archive"},
  };
  for (const auto& [name, text] : kept) testing::write_file(player / name, text);
  for (const fs::path& root : roots) {
    change_config([&](app::Config& c) { c.next.install_root = root; });
    testing::IpcSession driver(options());
    for (const char* command : {"auth_state", "launch_game", "install_update"}) {
      driver.send(Json{{"id", command}, {"cmd", command}, {"args", Json::object()}});
      ASSERT_TRUE(driver.settled(command)) << root << " " << command;
    }
    driver.send(Json{{"id", "again"}, {"cmd", "install_update"}, {"args", Json::object()}});
    EXPECT_EQ(driver.settled("again").value_or(Json())["value"], "1.0") << root;
    for (const auto& [name, text] : kept) EXPECT_EQ(testing::read_file(player / name), text) << root << " " << name;
    EXPECT_TRUE(fs::exists(next_folder() / "game/TalvenorNext.exe")) << root;
    EXPECT_EQ(record(SimulatorId::next).install_root, root);
  }
}

// A parent written with "." or ".." is stored as written, and every later command finds the
// folder there: the install goes where the answer said, not into the default folder.
TEST_F(InstallIpc, AParentWithDotComponentsInstallsWhereAnswered) {
  sign_in();
  publish(SimulatorId::next, "1.0", next_package());
  fs::create_directories(home_.root() / "a");
  const std::string home = home_.root().native();
  const std::pair<std::string, fs::path> parents[] = {
      {home + "/a/../Games", home_.root() / "Games/Talvenor Next"},
      {home + "/Games/.", home_.root() / "Games/Talvenor Next"},
      {home + "/Games/./sub", home_.root() / "Games/sub/Talvenor Next"},
  };
  for (const auto& [parent, folder] : parents) {
    const std::string answered = parent + "/Talvenor Next";
    const testing::IpcRun run =
        run_ipc({to_compact(Json{{"id", 1}, {"cmd", "set_install_location"}, {"args", {{"parent", parent}}}}),
                 R"({"id": 2, "cmd": "install_update", "args": {}})"},
                options());
    EXPECT_EQ(run.settled(1), (Json{{"id", 1}, {"ok", true}, {"value", answered}})) << parent;
    EXPECT_EQ(run.settled(2), (Json{{"id", 2}, {"ok", true}, {"value", "1.0"}})) << parent;
    EXPECT_TRUE(fs::exists(folder / "game/TalvenorNext.exe")) << parent;
    EXPECT_FALSE(fs::exists(next_folder() / "game")) << parent;
    EXPECT_EQ(record(SimulatorId::next), (app::Installation{"1.0", "1.0", fs::path(answered)})) << parent;

    // Such a record, as a previous build saved it, finds its game: it is installed, so its
    // location stays.
    const testing::IpcRun later = run_ipc(
        {to_compact(Json{{"id", 3}, {"cmd", "set_install_location"}, {"args", {{"parent", home + "/Elsewhere"}}}})},
        options());
    EXPECT_EQ(later.settled(3)["error"], "The install location cannot be changed after the game is installed.")
        << parent;
    EXPECT_EQ(record(SimulatorId::next).install_root, fs::path(answered)) << parent;

    change_config([](app::Config& c) { c.next = {}; });
    fs::remove_all(home_.root() / "Games");
  }
  EXPECT_FALSE(fs::exists(home_.root() / "Elsewhere"));
}

// A refusal that needs no folder comes before any folder or lock file is made: a relative
// parent (with a saved folder that does not exist yet) and an install while signed out.
TEST_F(InstallIpc, ARefusalThatNeedsNoFolderCreatesNothing) {
  publish(SimulatorId::next, "1.0", next_package());
  const fs::path saved = home_.root() / "Saved/Talvenor Next";
  change_config([&](app::Config& c) { c.next.install_root = saved; });
  const testing::IpcRun relative = run_ipc({R"({"id": 1, "cmd": "set_install_location", "args": {"parent": "Games"}})",
                                            R"({"id": 2, "cmd": "install_update", "args": {}})"},
                                           options());
  EXPECT_EQ(relative.settled(1), (Json{{"id", 1}, {"ok", false}, {"error", "Choose an absolute install location."}}));
  EXPECT_EQ(relative.settled(2), (Json{{"id", 2}, {"ok", false}, {"error", "Sign in first."}}));
  EXPECT_FALSE(fs::exists(home_.root() / "Saved"));
  change_config([](app::Config& c) { c.next = {}; });
  const testing::IpcRun signed_out = run_ipc({R"({"id": 3, "cmd": "install_update", "args": {}})"}, options());
  EXPECT_EQ(signed_out.settled(3), (Json{{"id", 3}, {"ok", false}, {"error", "Sign in first."}}));
  EXPECT_FALSE(fs::exists(next_folder()));
}

// The put-back of an interrupted swap's game.previous fails: with no game beside it, that tree
// is the only copy of the game, and no command may remove it.
TEST_F(InstallIpc, AGamePreviousThatCannotBePutBackIsKept) {
  sign_in();
  publish(SimulatorId::next, "1.0", next_package("v1"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "1.0");
  fs::rename(next_folder() / "game", next_folder() / "game.previous");
  const std::vector<std::string> refuse_renames = testing::failing_calls_environment(
      {"TALVENOR_FAIL_RENAME=13", "TALVENOR_FAIL_PATH=" + (next_folder() / "game").native()});
  const Json commands[] = {
      {{"id", 1}, {"cmd", "launch_game"}, {"args", Json::object()}},
      {{"id", 1}, {"cmd", "auth_state"}, {"args", Json::object()}},
      {{"id", 1}, {"cmd", "set_install_location"}, {"args", {{"parent", (home_.root() / "Elsewhere").native()}}}},
  };
  for (const Json& command : commands) {
    testing::IpcSession driver(options(), refuse_renames);
    driver.send(command);
    ASSERT_TRUE(driver.settled(1, nullptr, std::chrono::seconds(60))) << command.dump();
    driver.wait_exit();
    EXPECT_EQ(testing::read_file(next_folder() / "game.previous/TalvenorNext.exe"), "#!/bin/sh\n# v1\n")
        << command.dump();
    EXPECT_TRUE(fs::exists(next_folder() / "game.previous/TalvenorNext/Binaries/Win64")) << command.dump();
  }
}

// The location change runs on the window's thread: where another launcher holds the settings
// folder's lock, it tries that lock once and answers at once, never waiting for the other.
TEST_F(InstallIpc, ALocationChangeNeverWaitsForTheSettingsOfAnotherLauncher) {
  const fs::path refused = home_.root() / "refused-calls.log";
  testing::IpcSession driver(options(), testing::failing_calls_environment(
                                            {"TALVENOR_FAIL_FLOCK=11", "TALVENOR_FAIL_FLOCK_PATH=config.json.lock",
                                             "TALVENOR_FAILED_CALLS_LOG=" + refused.native()}));
  driver.send(
      Json{{"id", 1}, {"cmd", "set_install_location"}, {"args", {{"parent", (home_.root() / "Games").native()}}}});
  EXPECT_EQ(
      driver.settled(1, nullptr, std::chrono::seconds(60)),
      (Json{{"id", 1}, {"ok", false}, {"error", "Another Talvenor Launcher is changing the settings. Try again."}}));
  EXPECT_EQ(driver.wait_exit(), 0);
  EXPECT_EQ(testing::read_file(refused), "flock\n");
  EXPECT_EQ(record(SimulatorId::next).install_root, std::nullopt);
}

TEST_F(InstallIpc, SignInFirst) {
  const testing::IpcRun run = run_ipc({R"({"id": 1, "cmd": "install_update", "args": {}})",
                                       R"({"id": 2, "cmd": "launch_game", "args": {"simulator": null}})"},
                                      options());
  EXPECT_EQ(run.settled(1), (Json{{"id", 1}, {"ok", false}, {"error", "Sign in first."}}));
  EXPECT_EQ(run.settled(2), (Json{{"id", 2}, {"ok", false}, {"error", "Sign in first."}}));
  EXPECT_TRUE(service_.manifest_requests().empty());
}

}  // namespace
}  // namespace talvenor::install

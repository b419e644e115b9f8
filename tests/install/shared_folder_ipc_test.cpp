// An install folder on a disk that others can write, through launcher-ipc: names that someone
// planted at the launcher's fixed names, the file system's name limit, what a folder the
// record moves away from keeps, and the texts where the folder cannot be locked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "command_fixture.hpp"
#include "support/ipc_session.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::IpcSession;
using testing::read_file;
using testing::write_file;

class SharedFolderIpc : public CommandFixture {
 protected:
  SharedFolderIpc() { sign_in(); }
  std::vector<std::string> options() { return {"--game-base-url", service_.base_url()}; }
  static Json call(const char* command, Json args = Json::object()) {
    return Json{{"id", 1}, {"cmd", command}, {"args", std::move(args)}};
  }
  Json answer_of(IpcSession& driver, const Json& request) {
    driver.send(request);
    return driver.settled(1, nullptr, std::chrono::seconds(60)).value_or(Json());
  }
};

enum class Link { symbolic, hard };

void plant(Link kind, const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  if (kind == Link::symbolic) {
    fs::create_symlink(target, at);
  } else {
    fs::create_hard_link(target, at);
  }
}

// A link at the package's temporary name, at a content file's and at the write-test name: the
// file it leads to keeps its bytes, and the command still does its work.
TEST_F(SharedFolderIpc, ALinkAtAFixedNameLeavesItsTargetAsItWas) {
  const fs::path mine = home_.root() / "Player/notes.txt";
  const fs::path chosen = home_.root() / "Shared Games";
  struct Place {
    const char* name;
    std::function<fs::path(pid_t)> at;  // given the driver's process id
    Json request;
    Json value;
  };
  const Place places[] = {
      {"download.part", [&](pid_t) { return next_folder() / "download.part"; }, call("install_update"), "1.0"},
      {"content/x_P.part", [&](pid_t) { return classic_folder() / "content/x_P.part"; },
       call("install_update", {{"simulator", "classic"}}), "1.0"},
      {"the write-test name",
       [&](pid_t pid) { return chosen / "Talvenor Next" / (".talvenor-write-test-" + std::to_string(pid)); },
       call("set_install_location", {{"parent", chosen.native()}}), (chosen / "Talvenor Next").native()},
  };
  publish(SimulatorId::next, "1.0", next_package());
  publish(SimulatorId::classic, "1.0", classic_package(), {{"x_P.pak", "content bytes"}});
  for (const Link kind : {Link::symbolic, Link::hard}) {
    for (const Place& place : places) {
      const std::string label = std::string(place.name) + (kind == Link::symbolic ? " (symbolic)" : " (hard)");
      write_file(mine, "the player's own");
      IpcSession driver(options());
      const fs::path at = place.at(driver.pid());
      plant(kind, mine, at);
      EXPECT_EQ(answer_of(driver, place.request), (Json{{"id", 1}, {"ok", true}, {"value", place.value}})) << label;
      EXPECT_EQ(read_file(mine), "the player's own") << label;
      // Start over: nothing installed, no location chosen.
      change_config([](app::Config& c) {
        c.next = {};
        c.classic = {};
      });
      fs::remove_all(next_folder());
      fs::remove_all(classic_folder() / "game");
      fs::remove_all(classic_folder() / "content");
      fs::remove_all(chosen);
    }
  }
  EXPECT_EQ(read_file(mine), "the player's own");
}

// A content name as long as a file name may be: its temporary and backup names would not fit
// with their usual endings, yet the file downloads and is replaced by the next release's.
TEST_F(SharedFolderIpc, AContentNameOfTheLongestLengthDownloadsAndIsReplaced) {
  for (const std::size_t length : {250u, 255u}) {
    const std::string name = std::string(length - 6, 'n') + "_P.pak";
    ASSERT_EQ(name.size(), length);
    publish(SimulatorId::classic, "1.0", classic_package(), {{name, "first"}});
    IpcSession first(options());
    EXPECT_EQ(answer_of(first, call("install_update", {{"simulator", "classic"}})),
              (Json{{"id", 1}, {"ok", true}, {"value", "1.0"}}))
        << length;
    EXPECT_EQ(read_file(classic_folder() / "content" / name), "first") << length;

    publish(SimulatorId::classic, "1.1", classic_package(), {{name, "second"}});
    IpcSession second(options());
    EXPECT_EQ(answer_of(second, call("install_update", {{"simulator", "classic"}})),
              (Json{{"id", 1}, {"ok", true}, {"value", "1.1"}}))
        << length;
    EXPECT_EQ(read_file(classic_folder() / "content" / name), "second") << length;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(classic_folder() / "content")) {
      left.push_back(entry.path().filename().native());
    }
    EXPECT_EQ(left, std::vector<std::string>{name}) << length;
    fs::remove_all(classic_folder() / "content");
  }
}

// A first install that was stopped leaves its download in the folder; once the location moves
// away from that folder, the launcher's own leftovers go with it. A link at one of those names
// is not the launcher's: it stays, and so does its target.
TEST_F(SharedFolderIpc, TheFolderALocationChangeLeavesKeepsNoDownload) {
  write_file(next_folder() / "download.zip", "archive");
  write_file(next_folder() / "download.part", "half an archive");
  const fs::path mine = home_.root() / "Player/backup.zip";
  write_file(mine, "the player's own");
  fs::create_symlink(mine, next_folder() / "download.zip.previous");
  write_file(next_folder() / "notes.txt", "not the launcher's");

  IpcSession driver(options());
  const fs::path parent = home_.root() / "Games";
  EXPECT_EQ(answer_of(driver, call("set_install_location", {{"parent", parent.native()}})),
            (Json{{"id", 1}, {"ok", true}, {"value", (parent / "Talvenor Next").native()}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(next_folder() / "download.zip")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(next_folder() / "download.part")));
  EXPECT_TRUE(fs::is_symlink(next_folder() / "download.zip.previous"));
  EXPECT_EQ(read_file(mine), "the player's own");
  EXPECT_EQ(read_file(next_folder() / "notes.txt"), "not the launcher's");

  // Choosing the folder it is in already moves nothing away.
  write_file(parent / "Talvenor Next/download.zip", "archive");
  IpcSession again(options());
  EXPECT_EQ(answer_of(again, call("set_install_location", {{"parent", parent.native()}})),
            (Json{{"id", 1}, {"ok", true}, {"value", (parent / "Talvenor Next").native()}}));
  EXPECT_EQ(read_file(parent / "Talvenor Next/download.zip"), "archive");
}

// Where the lock file itself cannot be made, the system's own text says why; no other
// launcher is to blame.
TEST_F(SharedFolderIpc, WhereTheLockFileCannotBeMadeTheSystemsTextIsTheAnswer) {
  publish(SimulatorId::next, "1.0", next_package());
  const struct {
    const char* name;
    std::vector<std::string> settings;
    std::function<void()> prepare;
    const char* error;
  } cases[] = {
      {"a read-only folder",
       {"TALVENOR_FAIL_OPEN_CREATE=30", "TALVENOR_FAIL_PATH=.talvenor-install."},
       [] {},
       "Read-only file system (os error 30)"},
      {"a folder that may not be written",
       {"TALVENOR_FAIL_OPEN_CREATE=13", "TALVENOR_FAIL_PATH=.talvenor-install."},
       [] {},
       "Permission denied (os error 13)"},
      {"a folder at the lock's name that cannot be set aside",
       {"TALVENOR_FAIL_RENAME=13", "TALVENOR_FAIL_PATH=.talvenor-install.lock"},
       [this] { fs::create_directories(next_folder() / ".talvenor-install.lock"); },
       "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    fs::create_directories(next_folder());
    c.prepare();
    IpcSession driver(options(), testing::failing_calls_environment(c.settings));
    EXPECT_EQ(answer_of(driver, call("install_update")), (Json{{"id", 1}, {"ok", false}, {"error", c.error}}))
        << c.name;
    EXPECT_FALSE(fs::exists(next_folder() / "game")) << c.name;
    EXPECT_EQ(package_requests(SimulatorId::next, "1.0"), 0u) << c.name;
    fs::remove_all(next_folder());
  }
}

}  // namespace
}  // namespace talvenor::install

// What the install, location and launch commands take from config.json: one read of the file
// per command and one more once its folder is locked (and one per change they save), and never a folder from an
// install_root that a damaged or hand-edited file holds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "command_fixture.hpp"
#include "install/game_launch.hpp"
#include "install/install_location.hpp"
#include "install/install_update.hpp"
#include "support/open_counter.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class InstallSettings : public CommandFixture {
 protected:
  Result<void> launch() {
    std::promise<Result<void>> outcome;
    launch_game(
        app_, SimulatorId::next, [](const CallsignDone& done) { done("Maverick"); },
        [&outcome](Result<void> launched) { outcome.set_value(std::move(launched)); });
    return outcome.get_future().get();
  }
  // The command's answer as text: its value, or its failure.
  struct Command {
    const char* name;
    std::function<std::string()> run;
  };
  std::vector<Command> commands() {
    const auto text = [](const auto& result) { return result ? std::string() : result.error(); };
    return {
        {"launch_game", [this, text] { return text(launch()); }},
        {"set_install_location",
         [this] {
           auto chosen = set_install_location(app_, (home_.root() / "Chosen").native(), SimulatorId::next);
           return chosen ? *chosen : chosen.error();
         }},
        {"install_update",
         [this] {
           auto installed = install_update(app_, SimulatorId::next);
           return installed ? *installed : installed.error();
         }},
    };
  }
  fs::path config_file() const { return home_.app_config_dir() / "config.json"; }
};

// "/folder\0x" reaches every system call as "/folder": the recovery's removal of the staging
// tree below it would take the whole folder. Such a root counts as none.
TEST_F(InstallSettings, AnInstallRootWithANulLeavesThatFolderAlone) {
  publish(SimulatorId::next, "1.0", next_package());
  const fs::path folder = home_.root() / "Some Folder";
  const std::string damaged = folder.native() + std::string("\\u0000x");
  const std::map<std::string, std::string> answers = {
      {"launch_game", "Talvenor Next executable not found. Install its complete game package."},
      {"set_install_location", (home_.root() / "Chosen/Talvenor Next").native()},
      {"install_update", "1.0"},
  };
  for (const Command& command : commands()) {
    fs::remove_all(next_folder());
    write_file(folder / "sentinel", "keep me");
    write_file(folder / "game.next/inside", "keep me too");
    write_file(config_file(), fmt::format(R"({{"accounts": [], "active_email": "pilot@example.com",
      "installed_version": null, "installed_shell_version": null, "install_root": "{0}",
      "next": {{"installed_version": null, "installed_shell_version": null, "install_root": "{0}"}}}})",
                                          damaged));
    EXPECT_EQ(command.run(), answers.at(command.name)) << command.name;
    EXPECT_EQ(read_file(folder / "sentinel"), "keep me") << command.name;
    EXPECT_EQ(read_file(folder / "game.next/inside"), "keep me too") << command.name;
    EXPECT_FALSE(busy());
  }
  // The install went to next's default folder.
  EXPECT_TRUE(fs::exists(next_folder() / "game/TalvenorNext.exe"));
}

TEST_F(InstallSettings, EachCommandReadsTheFileOnceAndOnceMorePerChange) {
  sign_in();
  publish(SimulatorId::next, "1.0", next_package());
  // One read, one more once the install folder is locked (the record may have moved the folder
  // before), and one per change.
  const std::map<std::string, int> reads = {
      {"launch_game", 2},           // fails: nothing is installed yet
      {"set_install_location", 3},  // and its change
      {"install_update", 4},        // and its two changes
  };
  testing::OpenCounter opens(config_file());
  for (const Command& command : commands()) {
    command.run();
    EXPECT_EQ(opens.take(), reads.at(command.name)) << command.name;
  }
}

}  // namespace
}  // namespace talvenor::install

/*
 * Tests installation_status, which reports a simulator's recorded version, whether its game
 * executables exist on disk and its install folder, and the compact JSON form of that status.
 * Without a recorded install, classic falls back to the launcher's local folder and next to
 * simulators/next below it.
 */
#include "install/installation_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "install_fixture.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using InstallationStatusTest = InstallFixture;

// Empty files suffice: once these two exist under game/, the next simulator counts as installed.
void put_next_game(const fs::path& install_folder) {
  testing::write_file(install_folder / "game/TalvenorNext.exe", "");
  testing::write_file(install_folder / "game/TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "");
}

TEST_F(InstallationStatusTest, NothingInstalled) {
  const std::string local = home_.app_local_dir().string();
  const app::Config config = load();
  EXPECT_EQ(installation_status(app_, config, SimulatorId::classic), (InstallationStatus{std::nullopt, false, local}));
  EXPECT_EQ(installation_status(app_, config, SimulatorId::next),
            (InstallationStatus{std::nullopt, false, local + "/simulators/next"}));
}

TEST_F(InstallationStatusTest, VersionAndFilesAreIndependent) {
  const fs::path chosen = home_.root() / "Games/Talvenor Next";
  // Only the version is recorded here, with no files, so the status carries the version while
  // game_installed stays false.
  save_installation(SimulatorId::next, installed_at(chosen, "2.0.1"));
  EXPECT_FALSE(is_game_installed(app_, SimulatorId::next));
  EXPECT_EQ(installation_status(app_, load(), SimulatorId::next),
            (InstallationStatus{"2.0.1", false, chosen.string()}));

  put_next_game(chosen);
  EXPECT_TRUE(is_game_installed(app_, SimulatorId::next));
  EXPECT_EQ(installation_status(app_, load(), SimulatorId::next), (InstallationStatus{"2.0.1", true, chosen.string()}));

  // An executable that no complete install recorded.
  testing::write_file(home_.app_local_dir() / "game/Talvenor Simulator.exe", "");
  // A present executable reads as installed, even though no version was recorded for classic.
  EXPECT_EQ(installation_status(app_, load(), SimulatorId::classic),
            (InstallationStatus{std::nullopt, true, home_.app_local_dir().string()}));
}

TEST_F(InstallationStatusTest, TheVersionComesFromTheGivenConfig) {
  app::Config config = load();
  // The config is changed in memory and never saved, so the version can only come from the
  // argument.
  config.next.installed_version = "from the caller";
  EXPECT_EQ(installation_status(app_, config, SimulatorId::next).installed_version, "from the caller");
}

TEST(InstallationStatusJson, KeysInThePagesOrder) {
  EXPECT_EQ(to_compact(installation_status_json({"1.4.0", true, "/games/Talvenor Next"})),
            R"({"installed_version":"1.4.0","game_installed":true,"install_path":"/games/Talvenor Next"})");
  // A default status serializes its empty version as null and its path as an empty string.
  EXPECT_EQ(to_compact(installation_status_json({})),
            R"({"installed_version":null,"game_installed":false,"install_path":""})");
}

}  // namespace
}  // namespace talvenor::install

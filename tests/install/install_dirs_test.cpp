/*
 * Tests of where each simulator's folders lie and of the install activity flag. By default,
 * classic uses the app local data folder itself and next uses simulators/next below it, each with
 * game and content inside. A saved install_root counts only in the exact form a location choice
 * stores. install_dir and game_dir only compute paths, while ensure_install_dir, content_dir and
 * next_user_data_dir create their folders. begin_install_activity lets exactly one of many
 * concurrent takers hold the flag until its guard goes.
 */
#include "install/install_dirs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include "install/install_activity_guard.hpp"
#include "install_fixture.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using InstallDirs = InstallFixture;

TEST_F(InstallDirs, DefaultsLieInTheAppLocalDataFolder) {
  const std::string local = home_.app_local_dir().string();
  EXPECT_EQ(install_dir(app_, SimulatorId::classic).value().native(), local);
  EXPECT_EQ(install_dir(app_, SimulatorId::next).value().native(), local + "/simulators/next");
  EXPECT_EQ(game_dir(app_, SimulatorId::classic).value().native(), local + "/game");
  EXPECT_EQ(game_dir(app_, SimulatorId::next).value().native(), local + "/simulators/next/game");
  EXPECT_FALSE(fs::exists(home_.app_local_dir())) << "install_dir and game_dir create nothing";

  // ensure_install_dir and content_dir create their folders, but the game folder is still not
  // made.
  EXPECT_EQ(ensure_install_dir(app_, SimulatorId::next).value().native(), local + "/simulators/next");
  EXPECT_TRUE(fs::is_directory(local + "/simulators/next"));
  EXPECT_EQ(content_dir(app_, SimulatorId::classic).value().native(), local + "/content");
  EXPECT_TRUE(fs::is_directory(local + "/content"));
  EXPECT_FALSE(fs::exists(local + "/game"));
}

// A saved root is used exactly as stored for both paths, and the other simulator's default is
// unaffected.
TEST_F(InstallDirs, ASavedRootIsUsedAsStored) {
  const fs::path chosen = home_.root() / "Games" / "Talvenor Next";
  save_installation(SimulatorId::next, installed_at(chosen));
  EXPECT_EQ(install_dir(app_, SimulatorId::next), chosen);
  EXPECT_EQ(game_dir(app_, SimulatorId::next), chosen / "game");
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(content_dir(app_, SimulatorId::next), chosen / "content");
  EXPECT_TRUE(fs::is_directory(chosen / "content"));
  // The other simulator keeps its default.
  EXPECT_EQ(install_dir(app_, SimulatorId::classic), home_.app_local_dir());
}

// The path lies below a regular file. install_dir and game_dir still return it because they never
// touch the disk, while both creating calls fail with ENOTDIR (20).
TEST_F(InstallDirs, AnUnreachableRootIsReturnedButCannotBeCreated) {
  const fs::path gone = unreachable_folder();
  save_installation(SimulatorId::next, installed_at(gone));
  EXPECT_EQ(install_dir(app_, SimulatorId::next), gone);
  EXPECT_EQ(game_dir(app_, SimulatorId::next), gone / "game");
  const auto ensured = ensure_install_dir(app_, SimulatorId::next);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(), "Not a directory (os error 20)");
  const auto content = content_dir(app_, SimulatorId::next);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error(), "Not a directory (os error 20)");
}

// A config.json that cannot be parsed reads as no saved root, so the default is returned.
TEST_F(InstallDirs, DamagedSettingsGiveTheDefaults) {
  testing::write_file(home_.app_config_dir() / "config.json", "{ not json");
  EXPECT_EQ(install_dir(app_, SimulatorId::next), home_.app_local_dir() / "simulators/next");
}

// Only what a location choice stores counts: the chosen parent, as the player wrote it, joined
// with the simulator's folder name. Anything else reads as no saved folder, the default one.
TEST_F(InstallDirs, ASavedRootCountsOnlyAsALocationChoiceStoresIt) {
  // A root counts only if it is absolute and its final component is exactly "Talvenor Next"
  // (case-sensitive). Dot components earlier in the path are accepted, but a trailing "/", "." or
  // "..", another name, an ancestor, a relative path or an embedded NUL falls back to the default.
  const fs::path games = home_.root() / "Games";
  const std::pair<fs::path, bool> next_roots[] = {
      {games / "Talvenor Next", true},
      {games / "x/../Talvenor Next", true},
      {games / "./Talvenor Next", true},
      {games / "./sub/Talvenor Next", true},
      {games / "Talvenor Next/..", false},
      {games / "Talvenor Next/.", false},
      {games / "Talvenor Next/", false},
      {games / "Talvenor Simulator", false},
      {games / "talvenor next", false},
      {games, false},
      {home_.root(), false},
      {"/", false},
      {"Games/Talvenor Next", false},
      {fs::path(games.native() + std::string("\0/Talvenor Next", 15)), false},
  };
  const fs::path fallback = home_.app_local_dir() / "simulators/next";
  for (const auto& [root, counts] : next_roots) {
    save_installation(SimulatorId::next, installed_at(root));
    EXPECT_EQ(install_dir(app_, SimulatorId::next), counts ? root : fallback) << root;
  }
  // Classic's folder name is "Talvenor Simulator". A root ending in next's name does not count for
  // classic, which falls back to the app local data folder.
  save_installation(SimulatorId::classic, installed_at(games / "Talvenor Simulator"));
  EXPECT_EQ(install_dir(app_, SimulatorId::classic), games / "Talvenor Simulator");
  save_installation(SimulatorId::classic, installed_at(games / "Talvenor Next"));
  EXPECT_EQ(install_dir(app_, SimulatorId::classic), home_.app_local_dir());
}

// Next's user data always lies in the default folder, even when a saved root moves the install
// elsewhere.
TEST_F(InstallDirs, NextUserDataIgnoresTheInstallRoot) {
  const std::string expected = home_.app_local_dir().string() + "/simulators/next/userdata";
  EXPECT_EQ(next_user_data_dir(app_).value().native(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  save_installation(SimulatorId::next, installed_at(home_.root() / "Elsewhere"));
  EXPECT_EQ(next_user_data_dir(app_).value().native(), expected);
}

TEST(BeginInstallActivity, OneTakerWinsAndTheFlagClearsWhenItsGuardGoes) {
  app::InstallActivity activity;
  constexpr int takers = 16;
  std::barrier start(takers);
  std::atomic<int> winners{0}, busy{0};
  std::optional<InstallActivityGuard> held;
  std::mutex held_mutex;
  {
    // The jthreads join when this block ends, so every taker has finished before the counts are
    // checked.
    std::vector<std::jthread> threads;
    threads.reserve(takers);
    for (int i = 0; i < takers; ++i) {
      threads.emplace_back([&] {
        // The barrier releases all 16 takers together so that they compete for the flag.
        start.arrive_and_wait();
        auto guard = begin_install_activity(activity);
        if (guard) {
          ++winners;
          std::lock_guard lock(held_mutex);
          // The winner moves its guard out of the thread so the flag stays set after the thread
          // ends. The mutex guards the optional, though only one thread reaches this line.
          held.emplace(std::move(*guard));
        } else if (guard.error() == "An installation is already in progress. Please wait.") {
          ++busy;
        }
      });
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(busy, takers - 1);
  EXPECT_EQ(activity.flag.load(), 1) << "a refused taker leaves the flag as it was";
  // Destroying the held guard clears the flag, so a new taker succeeds below.
  held.reset();
  EXPECT_EQ(activity.flag.load(), 0);
  auto again = begin_install_activity(activity);
  ASSERT_TRUE(again);
  // After an explicit release() the flag reads 0 again.
  again->release();
  EXPECT_EQ(activity.flag.load(), 0);
}

}  // namespace
}  // namespace talvenor::install

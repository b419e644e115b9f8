/*
 * Checks how an installed folder's game executable is found. The fixture rebuilds a "game" folder
 * under a temporary home from a list of empty files. find runs find_game_executable and reduces
 * its result to one comparable string. Next must have a fixed layout, while classic is searched by
 * name; the last test calls the walk directly.
 */
#include "install/game_executable.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;

// These texts are compared verbatim, since find hands back the error text itself.
constexpr const char* next_missing = "Talvenor Next executable not found. Install its complete game package.";
constexpr const char* classic_missing = "Game executable not found.";

class GameExecutable : public ::testing::Test {
 protected:
  fs::path game() const { return home_.root() / "game"; }
  // Starts from an empty folder each time, so no file from an earlier case reaches the next.
  void files(const std::vector<std::string>& paths) {
    fs::remove_all(game());
    fs::create_directories(game());
    for (const auto& path : paths) testing::write_file(game() / path, "");
  }
  // The result as a path relative to the game folder, or the failure text.
  std::string find(SimulatorId simulator) {
    // lexically_relative only trims the game folder's prefix from the path, without touching the
    // disk.
    auto found = find_game_executable(game(), simulator);
    return found ? found->lexically_relative(game()).string() : found.error();
  }

  testing::TempHome home_;
};

// Both files are needed, and the Win64 one must end in .exe. The top name matches
// case-sensitively, and the answer is always the top launcher.
TEST_F(GameExecutable, NextNeedsItsExecutableAndOneShippingExecutable) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"TalvenorNext.exe"}, next_missing},
      {{"TalvenorNext.exe", "TalvenorNext/Binaries/Win64/readme.txt"}, next_missing},
      {{"TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe"}, next_missing},
      {{"TalvenorNext.exe", "TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe"}, "TalvenorNext.exe"},
      {{"TalvenorNext.exe", "TalvenorNext/Binaries/Win64/TalvenorNext.exe"}, "TalvenorNext.exe"},
      {{"talvenornext.exe", "TalvenorNext/Binaries/Win64/TalvenorNext.exe"}, next_missing},
  };
  for (const auto& [paths, expected] : cases) {
    files(paths);
    EXPECT_EQ(find(SimulatorId::next), expected) << ::testing::PrintToString(paths);
  }
  // A folder under the executable's name is no executable.
  files({"TalvenorNext/Binaries/Win64/TalvenorNext.exe"});
  fs::create_directories(game() / "TalvenorNext.exe");
  EXPECT_EQ(find(SimulatorId::next), next_missing);
}

// The two fixed top names beat anything searched, "Talvenor Simulator.exe" first. A shipping name
// beats a plain one, and ".exe" may be in any case. Helpers such as crash reporters, prerequisites
// and redistributables, and Next's executable, never count.
TEST_F(GameExecutable, ClassicPrefersItsFixedNamesThenTheBestCandidate) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"LarkSpire.exe", "Talvenor Simulator.exe", "Bin/larkspire-win64-shipping.exe"}, "Talvenor Simulator.exe"},
      {{"LarkSpire.exe", "Bin/larkspire-win64-shipping.exe"}, "LarkSpire.exe"},
      {{"a/talvenor.exe", "Bin/Win64/LARKSPIRE-WIN64-SHIPPING.EXE"}, "Bin/Win64/LARKSPIRE-WIN64-SHIPPING.EXE"},
      {{"z/Talvenor-Simulator-Win64-Shipping.exe", "a/larkspire-win64-shipping.exe"}, "a/larkspire-win64-shipping.exe"},
      {{"a/TalvenorNext.exe", "b/LarkSpireCrashReporter.exe", "c/talvenor-prereq.exe", "d/TalvenorRedist.exe"},
       classic_missing},
      {{"Tools/larkspire.EXE"}, "Tools/larkspire.EXE"},
      {{"Tools/larkspire.exe.txt", "Tools/larkspire.ex", "Tools/larkspire", "Tools/.exe", "other.exe"},
       classic_missing},
      // Upper-case letters sort before lower-case ones, and a folder before what lies inside
      // it, since paths are compared name by name: "a" < "a.b" though "a.b/..." < "a/...".
      {{"b/talvenor.exe", "B/talvenor.exe"}, "B/talvenor.exe"},
      {{"a.b/talvenor.exe", "a/talvenor.exe"}, "a/talvenor.exe"},
      {{"a/z/talvenor.exe", "a/talvenor2.exe"}, "a/talvenor2.exe"},
      // The lowercase mapping is Unicode's: the Kelvin sign becomes an ASCII k.
      {{"Bin/LAR\u212ASPIRE.exe"}, "Bin/LAR\u212ASPIRE.exe"},
      {{"Bin/talvenor\xFF.exe"}, "Bin/talvenor\xFF.exe"},
  };
  for (const auto& [paths, expected] : cases) {
    files(paths);
    EXPECT_EQ(find(SimulatorId::classic), expected) << ::testing::PrintToString(paths);
  }
}

// With no folder at all, each simulator gives its usual missing text.
TEST_F(GameExecutable, AMissingFolderIsNotInstalled) {
  EXPECT_EQ(find(SimulatorId::next), next_missing);
  EXPECT_EQ(find(SimulatorId::classic), classic_missing);
}

// The links up, to the top and to itself would loop forever, yet "linked" is still followed out of
// the game folder. talvenor.exe is listed only once, under its direct path.
TEST_F(GameExecutable, TheSearchFollowsLinksButEndsOnLoops) {
  files({"deep/er/talvenor.exe"});
  fs::create_symlink("..", game() / "deep/er/up");
  fs::create_symlink("../..", game() / "deep/er/top");
  fs::create_symlink(".", game() / "self");
  fs::create_symlink(home_.root() / "elsewhere", game() / "linked");
  testing::write_file(home_.root() / "elsewhere/larkspire-win64-shipping.exe", "");
  std::vector<fs::path> preferred, others;
  search_game_executables(game(), preferred, others);
  EXPECT_EQ(preferred, std::vector<fs::path>{game() / "linked/larkspire-win64-shipping.exe"});
  EXPECT_EQ(others, std::vector<fs::path>{game() / "deep/er/talvenor.exe"});
}

}  // namespace
}  // namespace talvenor::install

/*
 * Tests set_install_location and the path helpers it relies on. canonical_install_path resolves
 * the part of a path that exists, following links, and lowercases the result. path_is_inside
 * compares whole path components. The command checks that the chosen parent is absolute, does not
 * overlap the other simulator's game, content or user-data folders, and is writable, and only then
 * records parent/<simulator folder> in the config. Each fixture test reads back config(), record()
 * and busy() to prove that refusals change nothing and leave the install-activity flag clear.
 * Several tests plant leftovers, such as staging trees, write-test files and half-done swaps, to
 * show the command clears them before it answers.
 */
#include "install/install_location.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>

#include "command_fixture.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Every refusal for an overlapping folder answers with this exact text, so comparing strings shows
// which check refused.
constexpr const char* overlap = "Choose a folder outside the other simulator's files and saved progress.";

// Adds two helpers to CommandFixture: one calls the command for one simulator, the other plants
// the files that make a simulator count as installed.
class InstallLocation : public CommandFixture {
 protected:
  // The parent goes in as native text, so tests can pass relative, drive-style or empty strings
  // unchanged. With nullopt the command picks its default simulator, which
  // RecordsTheFolderAndAnswersItsText shows is next.
  Result<std::string> choose(const fs::path& parent, std::optional<SimulatorId> simulator = SimulatorId::next) {
    return set_install_location(app_, parent.native(), simulator);
  }
  // Writes empty executables under folder/game, and for next also the nested Win64 executable.
  // CannotMoveAnInstalledSimulator relies on these files to make the command refuse.
  void install_game(SimulatorId simulator, const fs::path& folder) {
    write_file(folder / "game" / (simulator == SimulatorId::next ? "TalvenorNext.exe" : "Talvenor Simulator.exe"), "");
    if (simulator == SimulatorId::next) write_file(folder / "game/TalvenorNext/Binaries/Win64/TalvenorNext.exe", "");
  }
};

TEST(CanonicalInstallPath, ResolvesTheExistingAncestorAndLowercases) {
  testing::TempHome home;
  const fs::path base = home.root() / "Install Root";
  // Real exists and Link points to it, so a path through Link must come out under real once it is
  // canonicalised.
  fs::create_directories(base / "Real");
  fs::create_symlink(base / "Real", base / "Link");
  // The temporary folder's own path is ASCII (mkdtemp's letters and digits).
  std::string root = fs::canonical(home.root()).native();
  // The expected root is lowercased byte by byte, so each case compares exactly what the function
  // should return; for example, a root ending in "/AbC1" is expected as "/abc1".
  std::ranges::transform(root, root.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Each case shows one rule. An existing folder resolves as is. A link followed by missing parts
  // keeps those parts after the resolved link. "." and a trailing slash are dropped. ".." is
  // applied, and a non-ASCII name is lowercased (ÜBER becomes über).
  const std::pair<fs::path, std::string> cases[] = {
      {base / "Real", root + "/install root/real"},
      {base / "Link/Missing/Deeper", root + "/install root/real/missing/deeper"},
      {base / "Real/./Missing/", root + "/install root/real/missing"},
      {base / "Real/../Real/ÜBER", root + "/install root/real/über"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(canonical_install_path(path), fs::path(expected)) << path;

  // A ".." that steps out of a missing folder cannot be resolved, so it is refused. A drive-letter
  // path and a bare relative name are refused with the same text.
  const fs::path invalid[] = {home.root() / "Missing/..", home.root() / "Missing/../x", "Q:/no-such-drive/Games",
                              "no-such-relative-folder"};
  for (const fs::path& path : invalid)
    EXPECT_EQ(canonical_install_path(path).error(), "Invalid install location.") << path;
}

// Plain prefix matching would put /a/bc inside /a/b. The function compares whole components
// instead, and a folder counts as inside itself.
TEST(CanonicalInstallPath, InsideIsComponentWise) {
  EXPECT_TRUE(path_is_inside("/a/b", "/a/b"));
  EXPECT_TRUE(path_is_inside("/a/b/c", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a", "/a/b"));
}

TEST_F(InstallLocation, RecordsTheFolderAndAnswersItsText) {
  // Fields set here beforehand show which parts of the config the command keeps and which it
  // resets.
  change_config([](app::Config& c) {
    c.active_email = "pilot@example.com";
    c.next.installed_version = "0.1";
    c.next.installed_shell_version = "0.1";
  });
  const fs::path parent = home_.root() / "Games";
  const auto answer = choose(parent, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (parent / "Talvenor Next").native());
  // Choosing a location clears both recorded versions and stores the new folder as install_root.
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{std::nullopt, std::nullopt, parent / "Talvenor Next"}));
  EXPECT_EQ(config().active_email, "pilot@example.com");
  // The target folder is created during the command, not later by the install.
  EXPECT_TRUE(fs::is_directory(parent / "Talvenor Next"));
  // The write test left nothing behind.
  EXPECT_TRUE(fs::is_empty(parent / "Talvenor Next"));
  EXPECT_FALSE(busy());

  // A second call for classic under the same parent gets its own folder name and its own record.
  const auto classic = choose(parent, SimulatorId::classic);
  ASSERT_TRUE(classic) << classic.error();
  EXPECT_EQ(*classic, (parent / "Talvenor Simulator").native());
  EXPECT_EQ(record(SimulatorId::classic).install_root, parent / "Talvenor Simulator");
}

TEST_F(InstallLocation, RefusalsThatChangeNothing) {
  struct Case {
    const char* name;
    std::string parent;
    SimulatorId simulator;
    std::string text;
  };
  // local() is classic's default folder, and next's data sits under its simulators/next. The cases
  // build overlapping parents as text beneath it.
  const std::string local_text = local().native();
  // Relative, drive-relative, bare-drive and empty parents all get the same text. "/GAME" shows
  // that the overlap check ignores letter case. The user-data cases show that both the folder
  // itself and anything below it count.
  const Case cases[] = {
      {"bare folder name", "Games", SimulatorId::next, "Choose an absolute install location."},
      {"drive-relative", "C:Games", SimulatorId::next, "Choose an absolute install location."},
      {"drive without backslash", "C:", SimulatorId::next, "Choose an absolute install location."},
      {"empty", "", SimulatorId::next, "Choose an absolute install location."},
      {"missing parent reference", home_.root().native() + "/Missing/..", SimulatorId::next,
       "Invalid install location."},
      {"inside classic's default game folder", local_text + "/game/sub", SimulatorId::next, overlap},
      {"classic's game folder in capitals", local_text + "/GAME", SimulatorId::next, overlap},
      {"classic's content folder", local_text + "/content", SimulatorId::next, overlap},
      {"inside next's user data", local_text + "/simulators/next/userdata/x", SimulatorId::next, overlap},
      {"next's user data itself", local_text + "/simulators/next/userdata", SimulatorId::next, overlap},
      {"classic inside next's content", local_text + "/simulators/next/content", SimulatorId::classic, overlap},
      {"classic inside next's game.next", local_text + "/simulators/next/game.next", SimulatorId::classic, overlap},
  };
  // Each case takes a fresh snapshot, so a change made by an earlier case cannot hide a change
  // made by a later one.
  for (const Case& c : cases) {
    const auto before = config();
    EXPECT_EQ(choose(c.parent, c.simulator).error(), c.text) << c.name;
    EXPECT_EQ(config(), before) << c.name;
    EXPECT_FALSE(busy()) << c.name;
  }
  // No refusal created a folder: neither the relative "Games" under the working directory nor any
  // of the overlapping targets.
  EXPECT_FALSE(fs::exists(fs::current_path() / "Games"));
  EXPECT_FALSE(fs::exists(local() / "game"));
  EXPECT_FALSE(fs::exists(local() / "simulators/next/content"));
}

TEST_F(InstallLocation, AcceptedNextToTheOtherSimulator) {
  // Next inside classic's default folder, outside its protected sub-folders.
  EXPECT_EQ(choose(local(), SimulatorId::next), (local() / "Talvenor Next").native());
  // Classic inside next's install folder itself.
  change_config([](app::Config& c) { c.next.install_root.reset(); });
  // With next's saved root cleared, classic may be placed in next's install folder itself. Only
  // next's sub-folders, such as content and game.next, are refused.
  EXPECT_EQ(choose(next_folder(), SimulatorId::classic), (next_folder() / "Talvenor Simulator").native());
}

TEST_F(InstallLocation, TheOtherSimulatorsSavedFolderCounts) {
  const fs::path classic = home_.root() / "Classic Games/Talvenor Simulator";
  // A saved classic root replaces the default folder in the overlap check, so its game and content
  // sub-folders are refused even outside local().
  change_config([&](app::Config& c) { c.classic.install_root = classic; });
  EXPECT_EQ(choose(classic / "game", SimulatorId::next).error(), overlap);
  EXPECT_EQ(choose(classic / "content/deep", SimulatorId::next).error(), overlap);
  // Next's folder equal to classic's folder, which is a link to it.
  fs::create_directories(home_.root() / "Linked/Talvenor Next");
  // The classic root is a link to the folder next would get. Canonicalising both makes them equal,
  // which counts as an overlap.
  fs::create_directory_symlink(home_.root() / "Linked/Talvenor Next", home_.root() / "Talvenor Simulator");
  change_config([&](app::Config& c) { c.classic.install_root = home_.root() / "Talvenor Simulator"; });
  EXPECT_EQ(choose(home_.root() / "Linked", SimulatorId::next).error(), overlap);
  // Saved folders that no launcher writes count as none: classic's default folder, which
  // does not overlap.
  const fs::path none_of_these[] = {"Q:/Games/Talvenor Simulator", home_.root() / "Gone/../..",
                                    home_.root() / "Same/Talvenor Next"};
  for (const fs::path& saved : none_of_these) {
    change_config([&](app::Config& c) {
      c.classic.install_root = saved;
      c.next.install_root.reset();
    });
    EXPECT_EQ(choose(home_.root() / "Same", SimulatorId::next), (home_.root() / "Same/Talvenor Next").native())
        << saved;
  }
}

// A staging tree that an interrupted install left is never walked on the caller's thread (the
// window's): the command only renames it aside and answers; a worker removes it afterwards.
TEST_F(InstallLocation, ALeftoverStagingTreeIsRemovedOffTheCallersThread) {
  // The staging tree is left under next's folder. Its last file is read back below to show that
  // the tree was moved intact.
  for (int i = 0; i < 200; ++i) write_file(next_folder() / "game.next/Data" / (std::to_string(i) + ".txt"), "left");
  // Every worker busy until the command has answered.
  std::promise<void> answered;
  std::shared_future<void> go_on = answered.get_future().share();
  // One blocking task per worker occupies the whole pool, so no removal can start before
  // set_value. If the command waited for the removal, the call below would never return.
  for (std::size_t i = 0; i < app_.runtime().worker_count(); ++i) app_.runtime().spawn([go_on] { go_on.wait(); });

  const fs::path parent = home_.root() / "Games";
  EXPECT_EQ(choose(parent), (parent / "Talvenor Next").native());
  EXPECT_FALSE(fs::exists(next_folder() / "game.next"));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(next_folder())) {
    // The discard name is matched only by its prefix, because the rest of it is not fixed here.
    // Exactly one such entry must exist.
    if (entry.path().filename().native().starts_with(".talvenor-discard-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::read_file(aside[0] / "Data/199.txt"), "left");

  // Releasing the workers lets the queued removal run. wait_idle_for stops waiting after two
  // minutes and reports whether the pool went idle.
  answered.set_value();
  ASSERT_TRUE(app_.runtime().wait_idle_for(std::chrono::minutes(2)));
  EXPECT_FALSE(fs::exists(aside[0]));
}

TEST_F(InstallLocation, CannotMoveAnInstalledSimulator) {
  const fs::path parent = home_.root() / "Games";
  ASSERT_TRUE(choose(parent));
  // Once the game files exist, the command refuses both the same parent and a different one, and
  // leaves config unchanged.
  install_game(SimulatorId::next, parent / "Talvenor Next");
  const auto before = config();
  EXPECT_EQ(choose(parent).error(), "The install location cannot be changed after the game is installed.");
  EXPECT_EQ(choose(home_.root() / "Elsewhere").error(),
            "The install location cannot be changed after the game is installed.");
  EXPECT_EQ(config(), before);
  EXPECT_FALSE(busy());
}

TEST_F(InstallLocation, CreationAndWriteTestFailures) {
  // A file in place of the parent makes creating the target folder fail. The system's error text
  // is carried into the message.
  write_file(home_.root() / "a-file", "");
  EXPECT_EQ(choose(home_.root() / "a-file").error(),
            "Could not create the install location: Not a directory (os error 20)");

  // Something that is not a file already holds the test file's name.
  const fs::path target = home_.root() / "Busy/Talvenor Next";
  // The write-test name embeds this process's id, so a directory with that name blocks the test
  // file and surfaces "Is a directory".
  fs::create_directories(target / (".talvenor-write-test-" + std::to_string(::getpid())));
  EXPECT_EQ(choose(home_.root() / "Busy").error(),
            "The selected install location is not writable: Is a directory (os error 21)");
  // A failed write test records nothing, even though the target folder was already created.
  EXPECT_EQ(record(SimulatorId::next), app::Installation{});
  EXPECT_FALSE(busy());
}

TEST_F(InstallLocation, AnExistingTestFileIsEmptiedAndRemoved) {
  const fs::path target = home_.root() / "Games/Talvenor Next";
  // A test file from an earlier run with this process id is emptied and removed instead of
  // blocking the check, so the folder ends up empty.
  write_file(target / (".talvenor-write-test-" + std::to_string(::getpid())), "left by a crash");
  ASSERT_TRUE(choose(home_.root() / "Games"));
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(InstallLocation, ANulInTheParentIsRefusedBeforeAnythingIsCreated) {
  // The NUL would cut the path short in system calls. The command refuses it as not absolute
  // before it creates the parent or the user data.
  const std::string parent = (home_.root() / "P").native() + std::string(1, '\0') + "Q";
  EXPECT_EQ(set_install_location(app_, parent, SimulatorId::next).error(), "Choose an absolute install location.");
  EXPECT_FALSE(fs::exists(home_.root() / "P"));
  EXPECT_FALSE(fs::exists(user_data()));
  EXPECT_EQ(record(SimulatorId::next), app::Installation{});
  EXPECT_FALSE(busy());
}

TEST_F(InstallLocation, AnOverlapReachedThroughASymbolicLink) {
  fs::create_directories(classic_folder() / "game");
  // The parent is a link into classic's game folder, so the overlap shows only after the link is
  // resolved. No folder is created through the link.
  fs::create_symlink(classic_folder() / "game", home_.root() / "shortcut");
  EXPECT_EQ(choose(home_.root() / "shortcut").error(), overlap);
  EXPECT_FALSE(fs::exists(classic_folder() / "game/Talvenor Next"));
}

TEST_F(InstallLocation, StaleWriteTestFilesAreRemovedAtTheNextCheck) {
  // The id of a process that has ended.
  const pid_t ended = fork();
  // The child leaves at once through _exit, so it runs none of the parent's cleanup or test
  // teardown.
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const fs::path target = home_.root() / "Games/Talvenor Next";
  const std::string stale = ".talvenor-write-test-" + std::to_string(ended);
  write_file(target / stale, "");
  // Not ours, or of a process that still runs: left alone.
  const char* kept[] = {".talvenor-write-test-1", ".talvenor-write-test-12x", ".talvenor-write-test-",
                        ".talvenor-write-test-99999999999", "talvenor-write-test-5"};
  for (const char* name : kept) write_file(target / name, "");
  ASSERT_TRUE(choose(home_.root() / "Games"));
  EXPECT_FALSE(fs::exists(target / stale));
  for (const char* name : kept) EXPECT_TRUE(fs::exists(target / name)) << name;
}

TEST_F(InstallLocation, AnInterruptedSwapStillCountsAsInstalled) {
  install_game(SimulatorId::next, next_folder());
  // With game renamed to game.previous, the folder looks like a swap that stopped midway. The
  // command restores game before it decides, so it still refuses and creates nothing at the new
  // parent.
  fs::rename(next_folder() / "game", next_folder() / "game.previous");
  EXPECT_EQ(choose(home_.root() / "Elsewhere").error(),
            "The install location cannot be changed after the game is installed.");
  EXPECT_TRUE(fs::exists(next_folder() / "game/TalvenorNext.exe"));
  EXPECT_FALSE(fs::exists(next_folder() / "game.previous"));
  EXPECT_FALSE(fs::exists(home_.root() / "Elsewhere"));
}

TEST_F(InstallLocation, RefusedWhileBusy) {
  // The test takes the flag itself, so the refusal must leave it set and create neither the parent
  // nor the user data.
  ASSERT_TRUE(app_.state<app::InstallActivity>().try_take());
  EXPECT_EQ(choose(home_.root() / "Games").error(), "An installation is already in progress. Please wait.");
  EXPECT_TRUE(busy());
  EXPECT_FALSE(fs::exists(home_.root() / "Games"));
  EXPECT_FALSE(fs::exists(user_data()));
}

}  // namespace
}  // namespace talvenor::install

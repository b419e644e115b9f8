/*
 * Tests extract_and_activate, which unpacks a game package into a staging tree beside the game,
 * runs the runtime installer from that tree and swaps it in for the current game. They also test
 * runtime_installer_outcome, which maps installer exit codes to success or an error. The
 * Activation fixture gives each test a temporary home with the game's parent folder made and
 * points INSTALLER_LOG at a log file that the packaged installer scripts append their arguments
 * to. Failures are forced with bad archive contents, failing installer scripts and the immutable
 * file attribute, which the destructor clears on every recorded path.
 */
#include "install/activation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ZipBuilder;

// Where the packages put the runtime installer; the cases that leave it out or make it a folder
// expect activation to refuse the package.
constexpr const char* installer = "Engine/Extras/Redist/en-us/vc_redist.x64.exe";

// Sets or clears the immutable attribute; false where the file system or the process cannot.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  // Reads the current flags first, so only the immutable bit changes and every other flag is
  // written back as it was; setting the bit needs file system support and, commonly,
  // CAP_LINUX_IMMUTABLE, so failure is returned rather than asserted.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

class Activation : public ::testing::Test {
 protected:
  Activation() {
    // The installer scripts in the packages read INSTALLER_LOG, so it must be in the environment
    // before activation runs them; the game's parent folder exists from the start because
    // extract_and_activate is given it.
    setenv("INSTALLER_LOG", log().c_str(), 1);
    fs::create_directories(folder());
  }
  ~Activation() override {
    // Runs before the members are destroyed, so the temporary home is removed only after nothing
    // in it is locked; paths pushed without being made immutable, such as the staging tree, are
    // cleared too, and failures are ignored.
    for (const auto& path : immutable_) set_immutable(path, false);
  }

  // The game, its staging tree game.next and the moved-aside game.previous share one folder; the
  // tests read these names to see which tree is active and which leftovers remain.
  fs::path folder() const { return home_.root() / "Talvenor Next"; }
  fs::path game() const { return folder() / "game"; }
  fs::path staging() const { return folder() / "game.next"; }
  fs::path previous() const { return folder() / "game.previous"; }
  fs::path package() const { return folder() / "download.zip"; }
  // The log lies outside the game folder, so clearing game, staging or previous never touches it.
  fs::path log() const { return home_.root() / "installer.log"; }

  // The installer stand-in appends its arguments to the log and exits with `code`.
  static std::string installer_script(int code, const std::string& before = "") {
    // For example, installer_script(3) logs "$*" and exits 3; `before` runs ahead of the logging
    // line, which is where AFailedActivationPutsTheOldGameBack puts its chattr command.
    return "#!/bin/sh\n" + before + "echo \"$*\" >> \"$INSTALLER_LOG\"\nexit " + std::to_string(code) + "\n";
  }
  // A complete package: launcher, shipping executable under Binaries/Win64, one content file and
  // the installer script at its fixed path; the failure cases drop one of these to make activation
  // refuse.
  static ZipBuilder next_package(const std::string& script = installer_script(0)) {
    ZipBuilder builder;
    builder.executable("TalvenorNext.exe", "#!/bin/sh\n")
        .executable("TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "#!/bin/sh\n")
        .file("TalvenorNext/Content/Paks/pakchunk0.pak", "new content")
        .executable(installer, script);
    return builder;
  }
  void put_old_game() { testing::write_file(game() / "old.txt", "old game"); }

  Result<void> activate(const ZipBuilder& builder, SimulatorId simulator = SimulatorId::next) {
    // The package is written to download.zip first and activated from there; FirstInstall checks
    // that the file is still there afterwards.
    builder.write(package());
    return extract_and_activate(folder(), simulator, package());
  }

  bool make_immutable(const fs::path& path) {
    // Only paths that really became immutable are recorded; where the attribute is not available
    // the calling test skips.
    if (!set_immutable(path, true)) return false;
    immutable_.push_back(path);
    return true;
  }

  void expect_old_game_active(const char* context) {
    // The old game counts as active while its marker file is intact and no new executable has
    // landed in game.
    EXPECT_EQ(read_file(game() / "old.txt"), "old game") << context;
    EXPECT_FALSE(fs::exists(game() / "TalvenorNext.exe")) << context;
  }

  // Declared before immutable_, so the home is destroyed last, after the destructor body has
  // unlocked every recorded path.
  testing::TempHome home_;
  std::vector<fs::path> immutable_;
};

TEST_F(Activation, FirstInstallMovesTheStagedTreeIn) {
  ASSERT_TRUE(activate(next_package()));
  EXPECT_EQ(read_file(game() / "TalvenorNext/Content/Paks/pakchunk0.pak"), "new content");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(previous()));
  // One line in the log: the installer ran exactly once, with these arguments.
  EXPECT_EQ(read_file(log()), "/install /quiet /norestart\n");
  EXPECT_TRUE(fs::exists(package())) << "the package is the caller's to remove";
}

TEST_F(Activation, UpdateReplacesTheOldTreeAndClearsLeftovers) {
  put_old_game();
  // Leftovers of an earlier failed or interrupted run; both must be cleared, and the half-unpacked
  // file must not end up in the new game.
  testing::write_file(staging() / "half-unpacked.bin", "left by a failed run");
  testing::write_file(previous() / "older.txt", "left by an interrupted run");
  ASSERT_TRUE(activate(next_package()));
  EXPECT_TRUE(fs::exists(game() / "TalvenorNext.exe"));
  EXPECT_FALSE(fs::exists(game() / "old.txt"));
  EXPECT_FALSE(fs::exists(game() / "half-unpacked.bin"));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(previous()));
}

TEST_F(Activation, AcceptedInstallerExitCodes) {
  // 0, 1638 and 3010 count as success; any other code becomes an error that prints it as a signed
  // 32-bit number, so 0xC0000005 reads as -1073741819.
  for (const std::int32_t code : {0, 1638, 3010}) EXPECT_TRUE(runtime_installer_outcome(code)) << code;
  const std::pair<std::int32_t, const char*> refused[] = {
      {1603, "The Visual C++ runtime installer failed (exit code 1603)."},
      {1, "The Visual C++ runtime installer failed (exit code 1)."},
      {static_cast<std::int32_t>(0xC0000005u), "The Visual C++ runtime installer failed (exit code -1073741819)."},
  };
  for (const auto& [code, text] : refused) EXPECT_EQ(runtime_installer_outcome(code).error(), text);
}

// Every failure before the swap removes the staging tree and leaves the old game active.
TEST_F(Activation, FailuresBeforeTheSwapLeaveTheOldGame) {
  struct Case {
    const char* name;
    ZipBuilder builder;
    SimulatorId simulator;
    std::string error;
  };
  // Escapes by path or link and encryption fail while the archive is read, missing executables and
  // a missing installer fail the tree check, and the last two cases fail while the installer runs;
  // mode 0644 stores the installer without execute permission, so starting it gives EACCES.
  Case cases[] = {
      {"parent path", next_package().file("../escaped.txt", "x"), SimulatorId::next,
       "invalid Zip archive: Invalid file path"},
      {"absolute path", next_package().file(home_.root().string() + "/escaped.txt", "x"), SimulatorId::next,
       "invalid Zip archive: Invalid file path"},
      {"link out of the folder", next_package().link("Engine/escape", "../../.."), SimulatorId::next,
       "invalid Zip archive: Invalid symlink target path"},
      {"encrypted", next_package().encrypt("secret"), SimulatorId::next,
       "unsupported Zip archive: Password required to decrypt file"},
      {"no shipping executable",
       ZipBuilder().executable("TalvenorNext.exe", "").executable(installer, installer_script(0)), SimulatorId::next,
       "Talvenor Next executable not found. Install its complete game package."},
      {"classic without an executable", ZipBuilder().file("readme.txt", "").executable(installer, installer_script(0)),
       SimulatorId::classic, "Game executable not found."},
      {"next without the installer",
       ZipBuilder().executable("TalvenorNext.exe", "").executable("TalvenorNext/Binaries/Win64/TalvenorNext.exe", ""),
       SimulatorId::next, "The Windows game package is missing its Visual C++ prerequisite installer."},
      {"classic without the installer", ZipBuilder().executable("LarkSpire.exe", ""), SimulatorId::classic,
       "The Windows game package is missing its Visual C++ prerequisite installer."},
      {"installer as a folder", ZipBuilder().executable("LarkSpire.exe", "").folder(std::string(installer) + "/"),
       SimulatorId::classic, "The Windows game package is missing its Visual C++ prerequisite installer."},
      {"installer fails", next_package(installer_script(3)), SimulatorId::next,
       "The Visual C++ runtime installer failed (exit code 3)."},
      {"installer cannot start", next_package().file(installer, installer_script(0), 0644), SimulatorId::next,
       "could not install the Visual C++ runtime: Permission denied (os error 13)"},
  };
  // One old game serves every case, because each failure must leave it untouched; the package file
  // is rewritten for every case.
  put_old_game();
  for (auto& [name, builder, simulator, error] : cases) {
    const auto activated = activate(builder, simulator);
    ASSERT_FALSE(activated) << name;
    EXPECT_EQ(activated.error(), error) << name;
    EXPECT_FALSE(fs::exists(staging())) << name;
    // The absolute-path case would have written here if the unpacking had followed its name.
    EXPECT_FALSE(fs::exists(home_.root() / "escaped.txt")) << name;
    expect_old_game_active(name);
  }
}

TEST_F(Activation, ADamagedOrMissingPackageLeavesTheOldGame) {
  put_old_game();
  // A file that only starts like a ZIP archive must fail as an invalid archive, not as an I/O
  // error.
  testing::write_file(package(), "PK\x03\x04 but nothing more");
  auto damaged = extract_and_activate(folder(), SimulatorId::next, package());
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("invalid Zip archive: ")) << damaged.error();
  EXPECT_FALSE(fs::exists(staging()));

  auto missing = extract_and_activate(folder(), SimulatorId::next, folder() / "missing.zip");
  ASSERT_FALSE(missing);
  // A package that does not exist gives the system's own error text.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(staging()));
  expect_old_game_active("missing");
}

// The swap's own failures, made with the immutable attribute (a root-proof refusal).
TEST_F(Activation, APreviousTreeThatCannotBeRemovedStopsBeforeTheSwap) {
  put_old_game();
  testing::write_file(previous() / "stuck.txt", "");
  // An immutable file inside the previous tree makes its removal fail with EPERM; since that
  // happens before the swap, the staged and checked tree stays for the next run.
  if (!make_immutable(previous() / "stuck.txt")) GTEST_SKIP() << "no immutable attribute here";
  const auto activated = activate(next_package());
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(), "Operation not permitted (os error 1)");
  expect_old_game_active("previous");
  EXPECT_TRUE(fs::exists(staging() / "TalvenorNext.exe")) << "the checked tree is left for the next run";
}

TEST_F(Activation, AGameThatCannotBeMovedAsideStaysActive) {
  put_old_game();
  // An immutable game folder cannot be renamed aside, so the swap stops before anything moves, and
  // no previous tree is left behind.
  if (!make_immutable(game())) GTEST_SKIP() << "no immutable attribute here";
  const auto activated = activate(next_package());
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(), "could not prepare the existing game for update: Operation not permitted (os error 1)");
  expect_old_game_active("game");
  EXPECT_TRUE(fs::exists(staging() / "TalvenorNext.exe"));
  EXPECT_FALSE(fs::exists(previous()));
}

TEST_F(Activation, AFailedActivationPutsTheOldGameBack) {
  put_old_game();
  if (!make_immutable(game()) || std::system("command -v chattr >/dev/null") != 0) {
    GTEST_SKIP() << "no immutable attribute or no chattr here";
  }
  // The attribute was set only to prove it is supported, and is cleared at once; staging is
  // recorded because the installer script will lock it and the destructor has to unlock it.
  set_immutable(game(), false);
  immutable_.push_back(staging());
  // The installer runs from the staged tree; it locks that tree so its rename fails.
  const std::string lock = "chattr +i \"${0%/" + std::string(installer) + "}\" || exit 99\n";
  const auto activated = activate(next_package(installer_script(0, lock)));
  ASSERT_FALSE(activated);
  // The staged tree is locked only after it has been checked and the installer has run, so this
  // failure happens at the swap itself, and the old game must be moved back into place.
  EXPECT_EQ(activated.error(), "could not activate the downloaded game: Operation not permitted (os error 1)");
  expect_old_game_active("activation");
  EXPECT_FALSE(fs::exists(previous()));
  EXPECT_TRUE(fs::exists(staging() / "TalvenorNext.exe"));
}

}  // namespace
}  // namespace talvenor::install

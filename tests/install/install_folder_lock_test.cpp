// The lock of an install folder against a second launcher process, and what the repair of an
// interrupted swap may do with and without it.

#include "install/install_folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <functional>
#include <future>
#include <optional>

#include "command_fixture.hpp"
#include "install/game_launch.hpp"
#include "install/install_location.hpp"
#include "install/install_update.hpp"
#include "install/installation_status.hpp"
#include "platform/file_lock.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

const std::string busy_text = "An installation is already in progress. Please wait.";

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

class InstallFolderLocking : public CommandFixture {
 protected:
  InstallFolderLocking() { sign_in(); }

  Result<void> launch() {
    std::promise<Result<void>> outcome;
    launch_game(
        app_, std::nullopt, [](const CallsignDone& done) { done("Maverick"); },
        [&outcome](Result<void> launched) { outcome.set_value(std::move(launched)); });
    return outcome.get_future().get();
  }
  // What another launcher process holds while it works in next's folder.
  platform::FileLock lock_as_another_process() {
    return platform::FileLock::try_lock(next_folder() / ".talvenor-install.lock");
  }
  std::string marker(const char* tree = "game") { return read_file(next_folder() / tree / "TalvenorNext.exe"); }
};

TEST_F(InstallFolderLocking, WhileAnotherProcessHoldsTheFolderNothingInItIsMoved) {
  publish(SimulatorId::next, "1.0", next_package("v1"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "1.0");
  // The other process is in the middle of its swap: its old tree aside, its new one staged.
  fs::rename(next_folder() / "game", next_folder() / "game.previous");
  write_file(next_folder() / "game.next/staged.txt", "the other process's new tree");
  const std::size_t manifests = service_.manifest_requests().size();

  std::optional<platform::FileLock> other = lock_as_another_process();
  ASSERT_TRUE(other->held());
  const std::pair<const char*, std::function<std::string()>> commands[] = {
      {"install_update", [&] { return error_of(install_update(app_, SimulatorId::next)); }},
      {"launch_game", [&] { return error_of(launch()); }},
      {"set_install_location",
       [&] { return error_of(set_install_location(app_, (home_.root() / "Elsewhere").native(), SimulatorId::next)); }},
  };
  for (const auto& [name, run] : commands) {
    EXPECT_EQ(run(), busy_text) << name;
    EXPECT_FALSE(busy()) << name;
  }
  EXPECT_FALSE(installation_status(app_, config(), SimulatorId::next).game_installed);
  EXPECT_FALSE(fs::exists(next_folder() / "game"));
  EXPECT_EQ(marker("game.previous"), "#!/bin/sh\n# v1\n");
  EXPECT_EQ(read_file(next_folder() / "game.next/staged.txt"), "the other process's new tree");
  EXPECT_FALSE(fs::exists(home_.root() / "Elsewhere"));
  EXPECT_EQ(service_.manifest_requests().size(), manifests);

  // Free again, the view puts the old tree back but removes nothing; the next command that
  // takes the folder clears the staging tree.
  other.reset();
  EXPECT_TRUE(installation_status(app_, config(), SimulatorId::next).game_installed);
  EXPECT_EQ(marker(), "#!/bin/sh\n# v1\n");
  EXPECT_FALSE(fs::exists(next_folder() / "game.previous"));
  EXPECT_TRUE(fs::exists(next_folder() / "game.next/staged.txt"));
  ASSERT_TRUE(launch());
  EXPECT_FALSE(fs::exists(next_folder() / "game.next"));
  EXPECT_TRUE(lock_as_another_process().held());
}

// Something else than a file at the lock's name (left by a tool, or made by hand) would turn the
// lock off: it is set aside, never followed or removed, and the lock works again.
TEST_F(InstallFolderLocking, ALockNameTakenByAnotherKindIsSetAside) {
  const fs::path lock_file = next_folder() / ".talvenor-install.lock";
  write_file(lock_file / "inside.txt", "kept");
  publish(SimulatorId::next, "1.0", next_package("v1"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "1.0");
  EXPECT_TRUE(fs::is_regular_file(lock_file));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(next_folder())) {
    if (entry.path().filename().native().starts_with(".talvenor-install.lock.set-aside-")) aside.push_back(entry);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0] / "inside.txt"), "kept");

  std::optional<platform::FileLock> other = lock_as_another_process();
  ASSERT_TRUE(other->held());
  publish(SimulatorId::next, "2.0", next_package("v2"));
  EXPECT_EQ(error_of(install_update(app_, SimulatorId::next)), busy_text);
  EXPECT_EQ(marker(), "#!/bin/sh\n# v1\n");
}

// An old tree that the swap could not remove (here a folder in it is a mount point, root only,
// as in CI) must never come back as the game: it is older than the record.
TEST_F(InstallFolderLocking, AnOldTreeThatCouldNotBeRemovedIsNeverPutBack) {
  publish(SimulatorId::next, "1.0", next_package("v1"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "1.0");
  const fs::path pinned = next_folder() / "game/pinned";
  fs::create_directories(pinned);
  if (::mount("tmpfs", pinned.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // The mount point moves with its tree.
  struct Unmount {
    fs::path folder;
    void now() const {
      for (const char* tree : {"game", "game.previous", "game.next"}) {
        ::umount2((folder / tree / "pinned").c_str(), MNT_DETACH);
      }
    }
    ~Unmount() { now(); }
  } unmount{next_folder()};

  publish(SimulatorId::next, "2.0", next_package("v2"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "2.0");
  EXPECT_EQ(marker(), "#!/bin/sh\n# v2\n");
  EXPECT_FALSE(fs::exists(next_folder() / "game.previous"));
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"2.0", "2.0", std::nullopt}));

  // The game goes missing (removed outside the launcher): nothing older takes its place.
  unmount.now();
  fs::remove_all(next_folder() / "game");
  EXPECT_FALSE(installation_status(app_, config(), SimulatorId::next).game_installed);
  EXPECT_EQ(error_of(launch()), "Talvenor Next executable not found. Install its complete game package.");
  EXPECT_FALSE(fs::exists(next_folder() / "game"));
  EXPECT_FALSE(fs::exists(next_folder() / "game.next"));
}

}  // namespace
}  // namespace talvenor::install

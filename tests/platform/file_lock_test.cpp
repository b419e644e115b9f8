#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/process.hpp"
#include "support/temp_home.hpp"

namespace talvenor::platform {
namespace {

namespace fs = std::filesystem;
using State = FileLock::State;

// flock(1) in a process of its own: 0 when it got the lock, 1 when it is held.
int other_process_tries(const fs::path& file) { return run_and_wait("/usr/bin/flock", {"-n", file, "true"}).value(); }

TEST(FileLock, OneHolderAtATimeAcrossProcesses) {
  testing::TempHome home;
  const fs::path file = home.root() / "folder.lock";
  std::optional<FileLock> first = FileLock::try_lock(file);
  EXPECT_EQ(first->state(), State::held);
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held_other);
  EXPECT_EQ(other_process_tries(file), 1);
  EXPECT_TRUE(first->holds(home.root() / "." / "folder.lock"));
  EXPECT_FALSE(first->holds(home.root() / "another.lock"));

  first.reset();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(other_process_tries(file), 0);
  EXPECT_TRUE(FileLock::try_lock(file).held());
}

TEST(FileLock, UnavailableWhereNoRegularFileCanBeLocked) {
  testing::TempHome home;
  fs::create_directories(home.root() / "a-folder");
  fs::create_symlink(home.root() / "elsewhere.lock", home.root() / "link.lock");
  for (const char* name : {"missing/folder.lock", "a-folder", "link.lock"}) {
    const FileLock lock = FileLock::try_lock(home.root() / name);
    EXPECT_EQ(lock.state(), State::unavailable) << name;
    EXPECT_FALSE(lock.holds(home.root() / name)) << name;
  }
  EXPECT_FALSE(fs::exists(home.root() / "missing"));
  EXPECT_FALSE(fs::exists(home.root() / "elsewhere.lock"));
}

}  // namespace
}  // namespace talvenor::platform

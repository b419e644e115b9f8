/*
 * Tests OwnerFileLock, which holds a folder by writing an owner record file that is removed when
 * the lock goes away. The helpers rebuild the record this process should write: its id, its start
 * time from /proc, the boot id, the host name and the process id namespace, as five "key value"
 * lines. The tests check that only one holder exists at a time, that a record is taken over only
 * when its owner is provably gone on this host, that anything other than a record at the name is
 * set aside without being followed, and that a missing folder reports unavailable with its errno.
 */
#include "platform/owner_file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/temp_home.hpp"

namespace talvenor::platform {
namespace owner_file_lock_test {

namespace fs = std::filesystem;
using State = OwnerFileLock::State;
using testing::read_file;
using testing::write_file;

// The kernel's id for the current boot, read as its one line.
std::string boot() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string line;
  std::getline(file, line);
  return line;
}

std::string host() {
  // The buffer is zeroed and gethostname is given one byte less, so the result stays terminated
  // even if the name is truncated.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// The command name in field 2 is in parentheses and may hold spaces or ')', so parsing starts
// after the last ')'. The stream then begins at field 3, and the loop leaves field 22 in field:
// the process's start time since boot, in clock ticks.
std::string start_of(pid_t process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) fields >> field;
  return field;
}

std::string processes() {
  char link[128] = {};
  // readlink does not add a terminator and returns -1 on failure, which the max turns into an
  // empty string.
  const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return std::string(link, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
}

// The namespace defaults to this process's own, so most cases differ from a live record only in
// the fields they name.
std::string record(const std::string& process, const std::string& start, const std::string& boot_id,
                   const std::string& host_name, const std::string& process_space = processes()) {
  return "process " + process + "\nstart " + start + "\nboot " + boot_id + "\nhost " + host_name + "\nprocesses " +
         process_space + "\n";
}

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(OwnerFileLock, OneHolderAtATimeAndTheFileGoesWithIt) {
  testing::TempHome home;
  const fs::path file = home.root() / "folder.owner";
  {
    OwnerFileLock first = OwnerFileLock::try_lock(file);
    ASSERT_EQ(first.state(), State::held);
    EXPECT_TRUE(first.holds(file));
    EXPECT_EQ(read_file(file), record(std::to_string(::getpid()), start_of(::getpid()), boot(), host()));
    EXPECT_EQ(OwnerFileLock::try_lock(file).state(), State::held_other);
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(OwnerFileLock::try_lock(file).state(), State::held);
  // Nothing but the lock's own file is ever left in the folder.
  std::size_t entries = 0;
  // The lock taken just above is a temporary released at the end of its statement, so the count is
  // zero only if it removed its file and left nothing else behind.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.root())) ++entries;
  EXPECT_EQ(entries, 0u);
}

// A record is taken over only when this host can tell its owner gone; a live owner, one on
// another host and a record that cannot be read keep the lock.
TEST(OwnerFileLock, TakenOverOnlyOnceTheOwnerIsGone) {
  const std::string me = std::to_string(::getpid());
  const std::string ended = std::to_string(ended_process());
  // Each case leaves a record as if an earlier owner wrote it. Only an ended process, another
  // boot, or a reused id with another start time count as gone.
  const struct {
    const char* name;
    std::string text;
    bool taken_over;
  } cases[] = {
      {"an ended process", record(ended, "1", boot(), host()), true},
      {"another boot", record(me, start_of(::getpid()), "another-boot-id", host()), true},
      {"this process id, started at another moment", record(me, "1", boot(), host()), true},
      {"a live process", record(me, start_of(::getpid()), boot(), host()), false},
      {"another host", record(ended, "1", "another-boot-id", host() + "-elsewhere"), false},
      {"another process id namespace", record(ended, "1", boot(), host(), "pid:[1]"), false},
      {"a record cut short", "process " + ended + "\nstart 1\n", false},
      {"an empty file", "", false},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path file = home.root() / "folder.owner";
    write_file(file, c.text);
    OwnerFileLock lock = OwnerFileLock::try_lock(file);
    EXPECT_EQ(lock.state(), c.taken_over ? State::held : State::held_other) << c.name;
    // A record that keeps the lock must be left byte for byte as it was.
    if (!c.taken_over) {
      EXPECT_EQ(read_file(file), c.text) << c.name;
    }
  }
}

// Something else at the name (a link to a player's file, a folder) is no owner's record: it is
// moved aside, never followed or walked, and the lock is made in its place.
TEST(OwnerFileLock, AnythingButARecordAtTheNameIsSetAsideUntouched) {
  // Plants at the lock's name either a symlink to the player's file or a folder holding a hard
  // link to it. In both cases mine.txt must keep its text.
  const std::function<void(const fs::path&, const fs::path&)> plants[] = {
      [](const fs::path& mine, const fs::path& at) { fs::create_symlink(mine, at); },
      [](const fs::path& mine, const fs::path& at) {
        fs::create_directory(at);
        fs::create_hard_link(mine, at / "inside.txt");
      },
  };
  for (const auto& plant : plants) {
    testing::TempHome home;
    const fs::path mine = home.root() / "mine.txt";
    write_file(mine, "the player's own");
    const fs::path file = home.root() / "folder.owner";
    plant(mine, file);
    OwnerFileLock lock = OwnerFileLock::try_lock(file);
    EXPECT_EQ(lock.state(), State::held);
    // symlink_status does not follow links, so this checks that the name now holds a regular file
    // and not the planted link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(read_file(mine), "the player's own");
  }
}

TEST(OwnerFileLock, AFolderThatCannotBeWrittenIsUnavailable) {
  testing::TempHome home;
  // The parent folder does not exist, so the file cannot be created; the state is unavailable and
  // error() gives ENOENT.
  OwnerFileLock lock = OwnerFileLock::try_lock(home.root() / "missing/folder.owner");
  EXPECT_EQ(lock.state(), State::unavailable);
  EXPECT_EQ(lock.error(), ENOENT);
}

}  // namespace owner_file_lock_test
}  // namespace talvenor::platform

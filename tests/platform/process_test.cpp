#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_home.hpp"

namespace talvenor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempHome;

fs::path script(const fs::path& path, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  testing::write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, perms);
  return path;
}

TEST(RunAndWait, GivesTheExitCodeAndPassesTheArguments) {
  TempHome home;
  const auto seen = home.root() / "seen.txt";
  const auto program = script(home.root() / "tool.exe", "printf '%s|' \"$@\" > \"$SEEN\"\nexit 42\n");
  setenv("SEEN", seen.c_str(), 1);
  auto code = run_and_wait(program, {"/install", "with space", ""});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 42);
  EXPECT_EQ(read_file(seen), "/install|with space||");

  EXPECT_EQ(run_and_wait(script(home.root() / "ok.exe", "exit 0\n"), {}), 0);
  EXPECT_EQ(run_and_wait(script(home.root() / "killed.exe", "kill -9 $$\n"), {}), 128 + 9);
}

TEST(RunAndWait, FailsWithTheSystemTextWhenItCannotStart) {
  TempHome home;
  auto missing = run_and_wait(home.root() / "missing.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto not_executable = run_and_wait(script(home.root() / "plain.exe", "exit 0\n", fs::perms::owner_read), {});
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
}

TEST(RunAndWait, TheChildGetsOnlyTheStandardStreams) {
  TempHome home;
  // A descriptor that someone opened without close-on-exec, as a library's socket may be.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const auto program =
      script(home.root() / "fds.exe", "[ -e /proc/$$/fd/$1 ] && exit 7\n[ -e /proc/$$/fd/2 ] || exit 8\nexit 0\n");
  EXPECT_EQ(run_and_wait(program, {std::to_string(leaked)}), 0);
  ::close(leaked);
}

// The launcher's input may be a pipe that someone else reads (the test driver's protocol):
// a child that reads its input must find nothing there, and take nothing from it.
TEST(RunAndWait, TheChildsInputIsDevNull) {
  TempHome home;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int saved_input = ::dup(STDIN_FILENO);
  ASSERT_EQ(::dup2(pipe_ends[0], STDIN_FILENO), STDIN_FILENO);
  ASSERT_EQ(::write(pipe_ends[1], "line\n", 5), 5);
  const auto program = script(home.root() / "reads.exe",
                              "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 7\n"
                              "read -r line && exit 8\nexit 0\n");
  EXPECT_EQ(run_and_wait(program, {}), 0);
  ::dup2(saved_input, STDIN_FILENO);
  ::close(saved_input);
  char left[8] = {};
  EXPECT_EQ(::read(pipe_ends[0], left, sizeof left), 5) << "the line is still there for its reader";
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// Waits for a file to appear (the suite's own time limit ends a wait that never ends).
bool appears(const fs::path& path) {
  while (!fs::exists(path)) std::this_thread::sleep_for(20ms);
  return true;
}

TEST(StartDetached, RunsInTheWorkingFolderWithoutWaiting) {
  TempHome home;
  const auto folder = home.root() / "game";
  fs::create_directories(folder);
  const auto release = home.root() / "release";
  const auto finished = home.root() / "finished";
  // It writes what it was given, then waits to be released (ten minutes at most, should the
  // test end without releasing it).
  const auto program = script(folder / "game.exe",
                              "{ pwd; printf '%s|' \"$@\"; } > started.tmp && mv started.tmp started.txt\n"
                              "i=0; while [ ! -e '" +
                                  release.string() +
                                  "' ] && [ $i -lt 30000 ]; do sleep 0.02; i=$((i+1)); done\n"
                                  "touch '" +
                                  finished.string() + "'\n");
  ASSERT_TRUE(start_detached(program, {"-UserDir=/a b", "-TalvenorLaunchFile=/c"}, folder));
  ASSERT_TRUE(appears(folder / "started.txt"));
  EXPECT_FALSE(fs::exists(finished)) << "start_detached returned before the program ended";
  EXPECT_EQ(read_file(folder / "started.txt"), folder.string() + "\n-UserDir=/a b|-TalvenorLaunchFile=/c|");
  testing::write_file(release, "");
  EXPECT_TRUE(appears(finished));

  auto missing_folder = start_detached(program, {}, home.root() / "missing");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvenor::platform

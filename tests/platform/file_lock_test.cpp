#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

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

TEST(FileLock, UnavailableWhereNoLockFileCanBeMade) {
  testing::TempHome home;
  const FileLock lock = FileLock::try_lock(home.root() / "missing/folder.lock");
  EXPECT_EQ(lock.state(), State::unavailable);
  EXPECT_EQ(lock.error(), ENOENT);
  EXPECT_FALSE(fs::exists(home.root() / "missing"));
}

// The names of what was set aside beside `file`.
std::vector<fs::path> set_aside_beside(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().native().starts_with(file.filename().native() + ".set-aside-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Whatever else has the lock file's name would turn the lock off for every process: it is
// renamed, never followed or removed, and a lock file is made in its place.
TEST(FileLock, WhatIsNotARegularFileIsSetAsideAndTheLockMadeAgain) {
  testing::TempHome home;
  const fs::path outside = home.root() / "outside";
  testing::write_file(outside / "kept.txt", "kept");
  const std::pair<const char*, std::function<void(const fs::path&)>> kinds[] = {
      {"folder", [](const fs::path& p) { testing::write_file(p / "inside.txt", "inside"); }},
      {"link-to-folder", [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }},
      {"link-to-file", [&](const fs::path& p) { fs::create_symlink(outside / "kept.txt", p); }},
      {"dangling-link", [&](const fs::path& p) { fs::create_symlink(outside / "never-made", p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
  };
  for (const auto& [kind, make] : kinds) {
    const fs::path file = home.root() / kind / "folder.lock";
    fs::create_directories(file.parent_path());
    make(file);
    const auto type = fs::symlink_status(file).type();
    std::optional<FileLock> lock = FileLock::try_lock(file);
    EXPECT_EQ(lock->state(), State::held) << kind;
    EXPECT_TRUE(lock->holds(file)) << kind;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << kind;
    EXPECT_EQ(FileLock::try_lock(file).state(), State::held_other) << kind;
    const std::vector<fs::path> aside = set_aside_beside(file);
    ASSERT_EQ(aside.size(), 1u) << kind;
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), type) << kind;
    lock.reset();
    EXPECT_TRUE(FileLock::try_lock(file).held()) << kind;
    EXPECT_EQ(set_aside_beside(file).size(), 1u) << kind;
  }
  EXPECT_EQ(testing::read_file(set_aside_beside(home.root() / "folder/folder.lock").at(0) / "inside.txt"), "inside");
  EXPECT_EQ(testing::read_file(outside / "kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(outside / "never-made"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// The descriptors this process has open.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The folder's lock guards one set-aside only: a second one in this process, at another name of
// the same folder, finds it free, and so does another process once both are done.
TEST(FileLock, ASetAsideLeavesNeitherTheFolderLockedNorItsDescriptorOpen) {
  testing::TempHome home;
  const fs::path folder = home.root() / "shared";
  fs::create_directories(folder);
  const std::size_t descriptors = open_descriptors();
  std::vector<FileLock> locks;
  for (const char* name : {"first.lock", "second.lock"}) {
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0644), 0);
    locks.push_back(FileLock::try_lock(folder / name));
    EXPECT_EQ(locks.back().state(), State::held) << name;
    EXPECT_TRUE(locks.back().holds(folder / name)) << name;
  }
  EXPECT_EQ(other_process_tries(folder), 0);
  EXPECT_EQ(open_descriptors(), descriptors + 2);
  locks.clear();
  EXPECT_EQ(open_descriptors(), descriptors);
}

// Takers that find a FIFO at once: only one of them sets it aside, and no two hold the lock
// (one could otherwise move away the lock file another has just made and locked).
TEST(FileLock, TakersThatSetAsideAtOnceShareOneLockFile) {
  testing::TempHome home;
  constexpr int takers = 6;
  for (int round = 0; round < 20; ++round) {
    const fs::path file = home.root() / std::to_string(round) / "folder.lock";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    std::barrier start(takers);
    std::vector<std::optional<FileLock>> locks(takers);
    std::vector<std::thread> threads;
    threads.reserve(takers);
    for (int t = 0; t < takers; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Kept by the taker, so that a second holder would show.
        for (int attempt = 0; attempt < 50 && !(locks[t] && locks[t]->state() != State::unavailable); ++attempt) {
          locks[t] = FileLock::try_lock(file);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    int held = 0;
    for (const auto& lock : locks) {
      ASSERT_TRUE(lock);
      EXPECT_NE(lock->state(), State::unavailable) << round;
      if (lock->held()) {
        ++held;
        EXPECT_TRUE(lock->holds(file));
      }
    }
    EXPECT_LE(held, 1) << round;
    EXPECT_EQ(set_aside_beside(file).size(), 1u) << round;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  }
}

}  // namespace
}  // namespace talvenor::platform

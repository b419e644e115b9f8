// What an update flushes to disk, seen through syncfs: this test's own syncfs stands in for
// the system's in the whole suite (passing every call on), so that it can fail the way a file
// system fails when any program's write-back went wrong.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "command_fixture.hpp"
#include "install/install_update.hpp"

namespace {

std::atomic<int> syncfs_failure{0};  // the errno every syncfs gives; 0: the real call

}  // namespace

extern "C" int syncfs(int fd) {
  if (const int failure = syncfs_failure.load(); failure != 0) {
    errno = failure;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class FileSystemFlush : public CommandFixture {
 protected:
  FileSystemFlush() { sign_in(); }
  ~FileSystemFlush() override { syncfs_failure = 0; }

  Result<std::string> install_failing_flushes(SimulatorId simulator) {
    syncfs_failure = EIO;
    auto result = install_update(app_, simulator);
    syncfs_failure = 0;
    return result;
  }
  // A classic release whose package stays the installed 1.0: only its content differs.
  void publish_content(const std::string& version, const std::vector<testing::PublishedFile>& files) {
    Json manifest = publish(SimulatorId::classic, version, classic_package(), files);
    manifest["shellVersion"] = "1.0";
    service_.set_manifest(SimulatorId::classic, manifest);
  }
};

// Another program's failed write-back shows in every syncfs on that file system: an update
// that writes nothing must not ask, one that writes must.
TEST_F(FileSystemFlush, OnlyAnUpdateThatWroteSomethingFlushesAndFailsWithIt) {
  publish(SimulatorId::classic, "1.0", classic_package(), {{"pak0_p.pak", "first"}});
  ASSERT_EQ(install_update(app_, SimulatorId::classic), "1.0");
  EXPECT_EQ(install_failing_flushes(SimulatorId::classic), "1.0");

  publish_content("1.1", {{"pak0_p.pak", "second"}});
  EXPECT_EQ(install_failing_flushes(SimulatorId::classic).error(), "Input/output error (os error 5)");
  EXPECT_EQ(record(SimulatorId::classic).installed_version, "1.0");
  ASSERT_EQ(install_update(app_, SimulatorId::classic), "1.1");
  EXPECT_EQ(package_requests(SimulatorId::classic, "1.1"), 0u);

  // A file the release no longer lists is removed: that is a change too.
  publish_content("1.2", {});
  EXPECT_EQ(install_failing_flushes(SimulatorId::classic).error(), "Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(classic_folder() / "content/pak0_p.pak"));

  // A new package: its staged tree is flushed before the old game is moved aside.
  publish(SimulatorId::next, "1.0", next_package("v1"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "1.0");
  publish(SimulatorId::next, "2.0", next_package("v2"));
  EXPECT_EQ(install_failing_flushes(SimulatorId::next).error(), "Input/output error (os error 5)");
  EXPECT_EQ(read_file(next_folder() / "game/TalvenorNext.exe"), "#!/bin/sh\n# v1\n");
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"1.0", "1.0", std::nullopt}));
}

}  // namespace
}  // namespace talvenor::install

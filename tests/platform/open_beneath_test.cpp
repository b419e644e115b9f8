#include "platform/open_beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace talvenor::platform {
namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_AARCH64;
#endif

// From here on, this process's openat2 fails with `error` before the kernel looks at it, as
// under a sandbox's seccomp filter (EPERM) or on a kernel before 5.6 (ENOSYS).
bool refuse_openat2(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

constexpr int cannot_refuse = 255;

// open_beneath in a child process whose openat2 fails with `error`: 0 when it gave a
// descriptor, else its errno; `cannot_refuse` where no filter could be installed.
int open_without_openat2(int error, const fs::path& folder, const std::string& path, int flags) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int base = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0 || !refuse_openat2(error)) ::_exit(cannot_refuse);
    const int fd = open_beneath(base, path.c_str(), flags, 0644);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Where openat2 is missing or refused, the path is walked a component at a time and a link
// is followed nowhere on it: one that another process planted in place of a folder that the
// caller made, or of the file, is refused, and nothing lands where it points.
TEST(OpenBeneath, WithoutOpenat2RefusesALinkAnywhereOnThePath) {
  testing::TempHome home;
  const fs::path dest = home.root() / "dest";
  const fs::path outside = home.root() / "outside";
  const int create = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  struct Case {
    const char* name;
    const char* link;  // below dest, pointing at `outside`; none when nullptr
    std::string path;
    int flags;
    int error;  // 0 when it opens
  };
  const Case cases[] = {
      {"a link in place of a folder on the way", "a/b", "a/b/game.exe", create, ELOOP},
      {"a link in place of the first folder", "a", "a/b/game.exe", create, ELOOP},
      {"a link in place of the file", "a/b/game.exe", "a/b/game.exe", create, ELOOP},
      {"a link in place of a folder opened as a path", "a/b", "a/b", O_PATH | O_DIRECTORY | O_CLOEXEC, ELOOP},
      {"a climb above the folder", nullptr, "a/../../outside/game.exe", create, EXDEV},
      {"no link: the file is made below", nullptr, "a/./b//game.exe", create, 0},
  };
  for (const int refusal : {ENOSYS, EPERM}) {
    for (const auto& [name, link, path, flags, error] : cases) {
      const std::string label = std::string(name) + (refusal == ENOSYS ? " (ENOSYS)" : " (EPERM)");
      fs::remove_all(dest);
      fs::remove_all(outside);
      fs::create_directories(dest / "a/b");
      fs::create_directories(outside / "b");
      if (link != nullptr) {
        fs::remove_all(dest / link);
        fs::create_directory_symlink(std::string(link) == "a/b/game.exe" ? outside / "game.exe" : outside, dest / link);
      }
      const int result = open_without_openat2(refusal, dest, path, flags);
      if (result == cannot_refuse) GTEST_SKIP() << "no seccomp filter can be installed here to refuse openat2";
      EXPECT_EQ(result, error) << label << ": " << (result > 0 ? std::strerror(result) : "opened");
      EXPECT_TRUE(fs::is_empty(outside / "b")) << label;
      EXPECT_FALSE(fs::exists(outside / "game.exe")) << label;
      if (error == 0) {
        EXPECT_TRUE(fs::is_regular_file(dest / "a/b/game.exe")) << label;
      }
    }
  }
}

}  // namespace
}  // namespace talvenor::platform

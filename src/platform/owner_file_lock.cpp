#include "platform/owner_file_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/durable_file.hpp"
#include "platform/process_id.hpp"

namespace talvenor::platform {
namespace fs = std::filesystem;

namespace {

struct Owner {
  std::string process;
  std::string start;  // the process's start time, in clock ticks after boot
  std::string boot;
  std::string host;
  std::string process_space;  // the process id namespace, in which the id means that process
  bool operator==(const Owner&) const = default;
};

std::string first_line_of(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string boot_id() { return first_line_of("/proc/sys/kernel/random/boot_id"); }

std::string process_space() {
  char link[128] = {};
  const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : std::string();
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Field 22 of /proc/<id>/stat; the fields are counted after the command's closing parenthesis,
// since the command itself may hold spaces and parentheses.
std::optional<std::string> start_time_of(std::uint32_t process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end_of_command = text.rfind(')');
  if (end_of_command == std::string::npos) return {};
  std::istringstream fields(text.substr(end_of_command + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return {};
  }
  return field;
}

Owner this_process() {
  const std::uint32_t process = current_process_id();
  return {std::to_string(process), start_time_of(process).value_or(""), boot_id(), host_name(), process_space()};
}

std::string record_of(const Owner& owner) {
  return "process " + owner.process + "\nstart " + owner.start + "\nboot " + owner.boot + "\nhost " + owner.host +
         "\nprocesses " + owner.process_space + "\n";
}

std::optional<Owner> parse_record(std::string_view text) {
  Owner owner;
  std::string* const fields[] = {&owner.process, &owner.start, &owner.boot, &owner.host, &owner.process_space};
  constexpr std::string_view keys[] = {"process ", "start ", "boot ", "host ", "processes "};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with(keys[i])) return {};
    *fields[i] = std::string(text.substr(keys[i].size(), end - keys[i].size()));
    text.remove_prefix(end + 1);
  }
  if (!text.empty()) return {};
  return owner;
}

// Only what this host can prove: another boot, or no process of that id started at that time.
// A process id of another namespace (a sandboxed launcher) names no process here.
bool is_gone(const Owner& owner) {
  if (owner.host.empty() || owner.host != host_name()) return false;
  const std::string boot = boot_id();
  if (!boot.empty() && owner.boot != boot) return true;
  if (owner.process_space.empty() || owner.process_space != process_space()) return false;
  std::uint32_t process = 0;
  const auto [end, error] = std::from_chars(owner.process.data(), owner.process.data() + owner.process.size(), process);
  if (error != std::errc() || end != owner.process.data() + owner.process.size()) return false;
  if (!process_is_running(process)) return true;
  const auto start = start_time_of(process);
  return start && !owner.start.empty() && *start != owner.start;
}

std::atomic<std::uint64_t>& name_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

fs::path own_name_beside(const fs::path& path, std::string_view kind) {
  return path.native() + std::string(kind) + std::to_string(current_process_id()) + "-" +
         std::to_string(name_counter()++);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Moves away what has the name, but only when it is still `seen`: renamed to a name of this
// process's own and looked at there; anything else is put back. A file of the lock's is
// removed, anything else (a folder, a link) stays under that name, untouched.
bool take_away(const fs::path& path, const struct stat& seen) {
  const fs::path aside = own_name_beside(path, ".stale-");
  auto moved = rename_no_replace(path, aside);
  if (!moved || !*moved) return false;
  struct stat now {};
  if (::lstat(aside.c_str(), &now) != 0) return false;
  if (!same_file(now, seen)) {
    (void)rename_no_replace(aside, path);
    return false;
  }
  if (S_ISREG(now.st_mode)) ::unlink(aside.c_str());
  return true;
}

enum class Verdict { held_by_other, moved_away, gone_already, unreadable };

// What has the name when the lock could not be made: a live owner's record, or something
// that may go (a gone owner's record, or anything but a regular file).
std::pair<Verdict, int> judge(const fs::path& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return {errno == ENOENT ? Verdict::gone_already : Verdict::unreadable, errno};
  if (S_ISREG(seen.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {errno == ENOENT ? Verdict::gone_already : Verdict::unreadable, errno};
    struct stat opened {};
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while (text.size() < 4096 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    const bool same = ::fstat(fd, &opened) == 0 && same_file(opened, seen);
    ::close(fd);
    if (!same) return {Verdict::gone_already, 0};  // replaced meanwhile: look again
    const auto owner = parse_record(text);
    // A record that cannot be read cannot be told gone either.
    if (!owner || !is_gone(*owner)) return {Verdict::held_by_other, 0};
  }
  return {take_away(path, seen) ? Verdict::moved_away : Verdict::held_by_other, 0};
}

// Links the finished record to the lock's name: 0, EEXIST, or the system's error.
int publish(const fs::path& record, const fs::path& path) {
  if (::link(record.c_str(), path.c_str()) == 0) return 0;
  const int error = errno;
  if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return error;
  // A file system without hard links: a rename that replaces nothing does the same.
  auto renamed = rename_no_replace(record, path);
  if (!renamed) return EIO;
  return *renamed ? 0 : EEXIST;
}

}  // namespace

OwnerFileLock OwnerFileLock::try_lock(const fs::path& path) {
  const fs::path record = own_name_beside(path, ".new-");
  const int fd = create_file_anew(record);
  if (fd < 0) return {State::unavailable, errno};
  OwnerFileLock lock(State::unavailable, 0);
  const std::string text = record_of(this_process());
  // Complete on disk before it takes the name: a record cut short by a power cut could never
  // be told gone.
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
    lock.error_ = errno != 0 ? errno : EIO;
    ::close(fd);
    ::unlink(record.c_str());
    return lock;
  }
  lock.state_ = State::held_other;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int error = publish(record, path);
    if (error == 0) {
      lock.state_ = State::held;
      lock.fd_ = fd;
      lock.path_ = path;
      break;
    }
    if (error != EEXIST) {
      lock.state_ = State::unavailable;
      lock.error_ = error;
      break;
    }
    const auto [verdict, judge_error] = judge(path);
    if (verdict == Verdict::held_by_other) break;
    if (verdict == Verdict::unreadable) {
      lock.state_ = State::unavailable;
      lock.error_ = judge_error;
      break;
    }
  }
  ::unlink(record.c_str());
  if (!lock.held()) ::close(fd);
  return lock;
}

bool OwnerFileLock::holds(const fs::path& path) const {
  struct stat mine {};
  struct stat named {};
  return held() && ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && same_file(mine, named);
}

void OwnerFileLock::release() {
  if (fd_ < 0) return;
  struct stat mine {};
  struct stat named {};
  // Only while the name is still this lock's file: never another owner's that took it over.
  if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(mine, named)) {
    ::unlink(path_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

OwnerFileLock::OwnerFileLock(OwnerFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      state_(std::exchange(other.state_, State::unavailable)),
      error_(std::exchange(other.error_, 0)) {}

OwnerFileLock& OwnerFileLock::operator=(OwnerFileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    state_ = std::exchange(other.state_, State::unavailable);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

OwnerFileLock::~OwnerFileLock() { release(); }

}  // namespace talvenor::platform

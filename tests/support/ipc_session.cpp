/*
 * Drives launcher-ipc as a long-lived child over two close-on-exec pipes. The constructor spawns
 * it with the test's environment plus the given overrides, send and send_line write whole lines,
 * and next cuts the output into lines from a buffer that is filled by reads bounded by poll.
 * settled, rest and wait_exit build on next and close_input. wait_exit caches the status, so the
 * destructor's call after an earlier one does not wait on the child a second time. run_ipc wraps a
 * session for the one-shot case, and failing_calls_environment builds overrides that preload a
 * library into the child.
 */
#include "support/ipc_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace talvenor::testing {

namespace {

// The test's environment with `changes` ("NAME=value") put in.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // A variable is dropped when any change names it. With the change "HOME=x", the test's own
    // HOME entry is skipped and "HOME=x" is appended at the end.
    const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
      return std::string_view(change).substr(0, change.find('=')) == name;
    });
    if (!replaced) entries.emplace_back(text);
  }
  entries.insert(entries.end(), changes.begin(), changes.end());
  return entries;
}

}  // namespace

IpcSession::IpcSession(const std::vector<std::string>& options, const std::vector<std::string>& environment) {
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps every original pipe end out of the child; only the dup2 copies on 0 and 1
  // survive exec, because dup2 clears the flag on the new descriptor.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<std::string> argv_text = {LAUNCHER_IPC_PATH};
  argv_text.insert(argv_text.end(), options.begin(), options.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment_with(environment);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, LAUNCHER_IPC_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copies of the child's ends lets next see end of file once the driver
  // exits, and lets the driver see end of input once close_input runs.
  close(to_child[0]);
  close(from_child[1]);
  if (spawned != 0) std::abort();
  to_child_ = to_child[1];
  from_child_ = from_child[0];
}

IpcSession::~IpcSession() {
  wait_exit();
  if (from_child_ >= 0) close(from_child_);
}

void IpcSession::send(const Json& request) { send_line(request.dump()); }

void IpcSession::send_line(const std::string& line) {
  const std::string text = line + "\n";
  std::string_view left = text;
  while (to_child_ >= 0 && !left.empty()) {
    const ssize_t n = write(to_child_, left.data(), left.size());
    // After a failed write the rest of the line is abandoned, while a short write loops to send
    // what remains.
    if (n < 0) return;  // the driver has ended
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<Json> IpcSession::next(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Lines already buffered are handed out before any further read, so a read that brings several
    // lines serves several calls.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      auto parsed = parse_json(line);
      if (parsed) return std::move(*parsed);
      ADD_FAILURE() << "launcher-ipc wrote a line that is not JSON: " << line;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    // A poll timeout or interruption loops back, and the deadline check above then ends the wait.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const auto n = read(from_child_, chunk, sizeof chunk);
    // End of file or a read error means the output has closed; a partial line left in buffer_ is
    // never returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<Json> IpcSession::settled(const Json& id, std::vector<Json>* others, std::chrono::milliseconds limit) {
  while (auto line = next(limit)) {
    // A line counts as settled only when it carries both the id and an ok field. Any other line,
    // including one with the id but no ok, goes to others when it is given.
    if (line->contains("id") && (*line)["id"] == id && line->contains("ok")) return line;
    if (others) others->push_back(std::move(*line));
  }
  return std::nullopt;
}

void IpcSession::close_input() {
  if (to_child_ < 0) return;
  close(to_child_);
  to_child_ = -1;
}

std::vector<Json> IpcSession::rest(std::chrono::milliseconds limit) {
  close_input();
  std::vector<Json> lines;
  while (auto line = next(limit)) lines.push_back(std::move(*line));
  return lines;
}

int IpcSession::wait_exit() {
  if (exit_code_) return *exit_code_;
  close_input();
  int status = 0;
  // The wait is retried on EINTR, so an interrupting signal does not leave the child unreaped or
  // the status unset.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_code_;
}

const Json& IpcRun::settled(const Json& id) const {
  const Json* found = nullptr;
  int count = 0;
  for (const Json& line : lines) {
    if (line.contains("id") && line["id"] == id) {
      found = &line;
      ++count;
    }
  }
  static const Json none = nullptr;
  if (count != 1) {
    ADD_FAILURE() << "call " << id.dump() << " settled " << count << " times";
    return none;
  }
  return *found;
}

std::vector<Json> IpcRun::events() const {
  std::vector<Json> found;
  for (const Json& line : lines) {
    if (line.contains("event")) found.push_back(line);
  }
  return found;
}

IpcRun run_ipc(const std::vector<std::string>& input_lines, const std::vector<std::string>& options) {
  IpcSession session(options);
  // The driver reads its input on a thread of its own, so writing every line first never
  // blocks on its answers.
  for (const std::string& line : input_lines) session.send_line(line);
  IpcRun run;
  // rest closes the input only after every line has been sent, so the driver sees all of them
  // before end of input.
  run.lines = session.rest();
  run.exit_code = session.wait_exit();
  return run;
}

std::vector<std::string> failing_calls_environment(std::vector<std::string> settings) {
  settings.push_back(std::string("LD_PRELOAD=") + FAILING_CALLS_PATH);
  // The sanitizer runtime would refuse to come after the preloaded library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // With ASAN_OPTIONS set to "a=1", the entry becomes "ASAN_OPTIONS=a=1:verify_asan_link_order=0";
  // without it, only the flag is set.
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  return settings;
}

}  // namespace talvenor::testing

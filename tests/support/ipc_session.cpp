#include "support/ipc_session.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace talvenor::testing {

IpcSession::IpcSession(const std::vector<std::string>& options) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<std::string> argv_text = {LAUNCHER_IPC_PATH};
  argv_text.insert(argv_text.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, LAUNCHER_IPC_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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

void IpcSession::send(const Json& request) {
  const std::string line = request.dump() + "\n";
  if (write(to_child_, line.data(), line.size()) < 0) return;  // the driver has ended
}

std::optional<Json> IpcSession::next(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return Json::parse(line);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const auto n = read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<Json> IpcSession::settled(const Json& id, std::vector<Json>* others) {
  while (auto line = next()) {
    if (line->contains("id") && (*line)["id"] == id && line->contains("ok")) return line;
    if (others) others->push_back(std::move(*line));
  }
  return std::nullopt;
}

std::vector<Json> IpcSession::rest() {
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
  std::vector<Json> lines;
  while (auto line = next()) lines.push_back(std::move(*line));
  return lines;
}

int IpcSession::wait_exit() {
  if (exit_code_) return *exit_code_;
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_code_;
}

}  // namespace talvenor::testing

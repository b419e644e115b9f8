/*
 * Runs launcher-ipc once as a child process connected by two pipes. A writer thread feeds every
 * input line and then closes the child's standard input. Meanwhile the calling thread reads
 * standard output until end of file, then reaps the child and splits the output into parsed JSON
 * lines. IpcRun's helpers then search those lines by call id or by the presence of an event key.
 */
#include "support/ipc_driver.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

extern char** environ;

namespace talvenor::testing {

const Json& IpcRun::settled(const Json& id) const {
  const Json* found = nullptr;
  int count = 0;
  for (const Json& line : lines) {
    // Every line carrying this id counts, so an id that was answered twice, or never, is reported
    // below.
    if (line.contains("id") && line["id"] == id) {
      found = &line;
      ++count;
    }
  }
  // The static null Json gives the failing path a reference that stays valid after the call
  // returns.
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
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // The child keeps only the dup2 copies on descriptors 0 and 1. Otherwise its spare write end of
  // from_child would keep the read loop below from ever seeing end of file.
  for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<std::string> argv_text = {LAUNCHER_IPC_PATH};
  argv_text.insert(argv_text.end(), options.begin(), options.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, LAUNCHER_IPC_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends at once; while it still held from_child[1],
  // the read below could not reach end of file.
  close(to_child[0]);
  close(from_child[1]);
  if (spawned != 0) std::abort();

  // Written from a thread of its own, so that a child answering while input is still being
  // written never blocks both sides on full pipes.
  std::thread writer([fd = to_child[1], &input_lines] {
    for (const auto& line : input_lines) {
      const std::string text = line + "\n";
      if (write(fd, text.data(), text.size()) < 0) break;
    }
    close(fd);
  });

  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  close(from_child[0]);
  writer.join();

  IpcRun run;
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::size_t start = 0;
  // A last line without a trailing newline is still parsed, and empty output gives no lines. An
  // empty line between two newlines fails the test as non-JSON.
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    auto parsed = parse_json(line);
    if (!parsed) {
      ADD_FAILURE() << "launcher-ipc wrote a line that is not JSON: " << line;
      continue;
    }
    run.lines.push_back(std::move(*parsed));
  }
  return run;
}

}  // namespace talvenor::testing

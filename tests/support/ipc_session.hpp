#pragma once

// Runs launcher-ipc as a child process. As a conversation (IpcSession): each line is written
// when the test decides and the driver's lines are read as they come, so that a later call
// can use an earlier answer, or the test can stop or kill the driver at a moment of its
// choosing. At once (run_ipc): the lines go to its standard input, which is then closed; the
// result is every line it wrote and its exit status.
//
// The driver's environment (XDG folders included) is the test's own.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace talvenor::testing {

class IpcSession {
 public:
  // `options` are launcher-ipc's command-line options; `environment` holds "NAME=value"
  // entries that replace or add to the test's own environment for the driver.
  explicit IpcSession(const std::vector<std::string>& options = {}, const std::vector<std::string>& environment = {});
  ~IpcSession();  // closes the input and waits for the driver
  IpcSession(const IpcSession&) = delete;
  IpcSession& operator=(const IpcSession&) = delete;

  void send(const Json& request);
  void send_line(const std::string& line);
  // The next line the driver wrote; none when it wrote nothing within `limit` or has ended.
  // A line that is not JSON fails the test and is skipped.
  std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Reads until the call `id` settles, keeping the other lines in `others`.
  std::optional<Json> settled(const Json& id, std::vector<Json>* others = nullptr,
                              std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Closes the input; every line until the driver ends.
  std::vector<Json> rest(std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Closes the input and waits; the exit code, or 128 plus the signal that ended it.
  int wait_exit();

  pid_t pid() const { return pid_; }

 private:
  void close_input();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

struct IpcRun {
  std::vector<Json> lines;  // in the order written
  int exit_code = -1;

  // The settled line of the call with this id; fails the test when there is none or several.
  const Json& settled(const Json& id) const;
  // The lines that carry an event, in order.
  std::vector<Json> events() const;
};

IpcRun run_ipc(const std::vector<std::string>& input_lines, const std::vector<std::string>& options = {});

// The environment entries for an IpcSession whose driver has failing_calls.cpp preloaded, with
// `settings` ("TALVENOR_FAIL_FLOCK=9", say) for it.
std::vector<std::string> failing_calls_environment(std::vector<std::string> settings);

}  // namespace talvenor::testing

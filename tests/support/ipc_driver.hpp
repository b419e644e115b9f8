#pragma once

// Runs launcher-ipc as a child process: the lines given go to its standard input, which is
// then closed; the result is every line it wrote, parsed, and its exit status.

#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace talvenor::testing {

struct IpcRun {
  std::vector<Json> lines;  // in the order written
  int exit_code = -1;

  // The settled line of the call with this id; fails the test when there is none or several.
  const Json& settled(const Json& id) const;
  // The lines that carry an event, in order.
  std::vector<Json> events() const;
};

// `options` are launcher-ipc's command-line options; the environment (XDG folders included)
// is the test's own.
IpcRun run_ipc(const std::vector<std::string>& input_lines, const std::vector<std::string>& options = {});

}  // namespace talvenor::testing

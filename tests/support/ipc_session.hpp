#pragma once

// launcher-ipc as a conversation: each line is written when the test decides, and the test
// reads the driver's lines as they come, so that a later call can use an earlier answer (the
// resource id of an update offer, for example).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace talvenor::testing {

class IpcSession {
 public:
  explicit IpcSession(const std::vector<std::string>& options = {});
  ~IpcSession();  // closes the input and waits for the driver
  IpcSession(const IpcSession&) = delete;
  IpcSession& operator=(const IpcSession&) = delete;

  void send(const Json& request);
  // The next line the driver wrote; none when it wrote nothing within `limit` or has ended.
  std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Reads until the call `id` settles, keeping the other lines in `others`.
  std::optional<Json> settled(const Json& id, std::vector<Json>* others = nullptr);
  // Every line until the driver ends, and its exit code.
  std::vector<Json> rest();
  int wait_exit();

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

}  // namespace talvenor::testing

#pragma once

// A stand-in update server on 127.0.0.1 (port 0): answers the update check with whatever the
// test sets and serves an installer's bytes, in chunks, optionally cut short.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvenor::testing {

class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string base_url() const;
  // The endpoint template as the build writes it, on this server.
  std::string endpoint_template() const;
  std::string installer_url() const;

  // The check's answer: status and body (served as application/json).
  void answer_check(int status, std::string body);
  // The installer: its bytes, sent `chunk` bytes at a time; with `cut_after`, the connection
  // closes after that many bytes although the full length was announced.
  void serve_installer(std::string bytes, std::size_t chunk = 4096, std::optional<std::size_t> cut_after = {});

  // Paths of the check requests received, in order.
  std::vector<std::string> check_requests() const;
  std::size_t installer_requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace talvenor::testing

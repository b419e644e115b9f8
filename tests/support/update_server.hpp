#pragma once

// A stand-in update server on loopback: the update check of a 64-bit Windows launcher at a
// given version, and an installer to download, both answered with whatever the test sets. It
// runs a server of its own, or its routes go on a server that already answers (the game
// service's, where the endpoint lies).

#include <memory>
#include <string>

#include "support/loopback_server.hpp"

namespace talvenor::testing {

class UpdateServer {
 public:
  explicit UpdateServer(std::string running_version = "1.1.0")
      : own_(std::make_unique<LoopbackServer>()), http(*own_), running_version_(std::move(running_version)) {}
  UpdateServer(LoopbackServer& on, std::string running_version)
      : http(on), running_version_(std::move(running_version)) {}

  // The endpoint template as the build writes it, on this server.
  std::string endpoint_template() const;
  // Where the launcher at the running version asks.
  std::string check_path() const;
  std::string installer_url() const { return http.url(installer_path); }

  // The check's answer: 204 (no body) or a status with a JSON body.
  void answer_check(int status, std::string json = {});
  // A 200 offer of `version` with the installer served here and the given signature.
  void offer(const std::string& version, const std::string& signature);
  void serve_installer(Body body) { http.serve(installer_path, std::move(body)); }

  static constexpr const char* installer_path = "/files/launcher-setup.exe";

 private:
  std::unique_ptr<LoopbackServer> own_;

 public:
  LoopbackServer& http;

 private:
  std::string running_version_;
};

}  // namespace talvenor::testing

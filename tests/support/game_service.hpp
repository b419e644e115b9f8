#pragma once

// The stand-in game service: release manifests per simulator on
// GET /launcher/manifest?platform=...&simulator=..., and packages and content files at paths
// of the test's choosing. Further endpoints go on server() as routes.

#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/simulator_id.hpp"
#include "support/loopback_server.hpp"

namespace talvenor::testing {

inline constexpr const char* manifest_path = "/launcher/manifest";

struct PublishedFile {
  std::string name;
  std::string bytes;
};

class GameService {
 public:
  explicit GameService(int port = 0);  // port 0: any free port

  LoopbackServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  std::string url(std::string_view path) const { return server_.url(path); }

  // What the manifest request for a simulator answers. Until set: 404 with
  // {"error":"release_unavailable"}.
  void set_manifest(SimulatorId simulator, const Json& manifest);  // 200 with the JSON
  void set_manifest_reply(SimulatorId simulator, Body reply);
  void set_release_unavailable(SimulatorId simulator);

  // Serves bytes (or a file) at `path` and gives its URL.
  std::string serve(std::string path, Body body);

  // Publishes a release: serves the package and the content files and sets the manifest to
  // name them with their sizes and digests. Gives the manifest.
  Json publish(SimulatorId simulator, const std::string& version, const std::string& package,
               const std::vector<PublishedFile>& content = {});

  std::vector<RecordedRequest> manifest_requests() const { return server_.requests_to(manifest_path); }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, Body> manifests_;
};

// The SHA-256 of bytes as lowercase hexadecimal, as manifests carry it.
std::string sha256_hex(std::string_view bytes);

}  // namespace talvenor::testing

/*
 * Fakes the release-manifest endpoint on top of a LoopbackServer. The constructor registers one
 * GET handler on manifest_path that looks up the "simulator" query parameter in a map of stored
 * replies, with a mutex because that handler runs on the server's thread while the test changes
 * replies. set_manifest, set_release_unavailable and publish all end in set_manifest_reply.
 * publish first serves the package and each content file, then stores a manifest that names their
 * URLs, sizes and digests.
 */
#include "support/game_service.hpp"

#include "platform/digest.hpp"

namespace talvenor::testing {
namespace {

Body release_unavailable() { return Body::json(R"({"error":"release_unavailable"})", 404); }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  platform::Sha256 digest;
  digest.update(bytes);
  return platform::to_hex(digest.finish());
}

GameService::GameService(int port) : server_(port) {
  server_.on("GET", manifest_path, [this](const httplib::Request& request, httplib::Response& response) {
    // The 404 reply is the default, so a simulator that was never set, or a request without the
    // parameter, answers release_unavailable.
    Body reply = release_unavailable();
    {
      std::lock_guard lock(mutex_);
      // The reply is copied out under the lock and sent only after the lock is released, so a slow
      // download does not hold up set_manifest_reply.
      if (const auto it = manifests_.find(request.get_param_value("simulator")); it != manifests_.end()) {
        reply = it->second;
      }
    }
    server_.respond(reply, response);
  });
}

void GameService::set_manifest(SimulatorId simulator, const Json& manifest) {
  set_manifest_reply(simulator, Body::json(manifest.dump()));
}

void GameService::set_manifest_reply(SimulatorId simulator, Body reply) {
  std::lock_guard lock(mutex_);
  // insert_or_assign means a later call for the same simulator replaces the earlier reply.
  manifests_.insert_or_assign(std::string(simulator_name(simulator)), std::move(reply));
}

void GameService::set_release_unavailable(SimulatorId simulator) {
  set_manifest_reply(simulator, release_unavailable());
}

std::string GameService::serve(std::string path, Body body) {
  std::string address = server_.url(path);
  server_.serve(std::move(path), std::move(body));
  return address;
}

Json GameService::publish(SimulatorId simulator, const std::string& version, const std::string& package,
                          const std::vector<PublishedFile>& content) {
  const std::string name(simulator_name(simulator));
  Json manifest = Json::object();
  manifest["simulator"] = name;
  manifest["version"] = version;
  // For version 1.2 the package sits at /packages/<name>/1.2.zip, and the manifest gets the full
  // URL that serve returns.
  manifest["downloadUrl"] =
      serve("/packages/" + name + "/" + version + ".zip", Body::text(package, 200, "application/zip"));
  manifest["sizeBytes"] = package.size();
  manifest["sha256"] = sha256_hex(package);
  manifest["shellVersion"] = version;
  manifest["content"] = Json::array();
  for (const PublishedFile& file : content) {
    Json entry = Json::object();
    entry["name"] = file.name;
    std::string path = "/content/";
    // Content paths nest the file name under the simulator name and version, so two releases of
    // one simulator are served side by side.
    path.append(name).append("/").append(version).append("/").append(file.name);
    entry["url"] = serve(path, Body::text(file.bytes));
    entry["sha256"] = sha256_hex(file.bytes);
    entry["sizeBytes"] = file.bytes.size();
    manifest["content"].push_back(std::move(entry));
  }
  manifest["patchNotes"] = "Release " + version;
  set_manifest(simulator, manifest);
  return manifest;
}

}  // namespace talvenor::testing

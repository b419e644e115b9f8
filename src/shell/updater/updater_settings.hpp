#pragma once

// What the self-updater is configured with: the build's update endpoints and public key, the
// running version, and which transports it may use.

#include <string>
#include <vector>

namespace talvenor::shell::updater {

struct UpdaterSettings {
  // URL templates with {{target}}, {{arch}} and {{current_version}}; tried in order.
  std::vector<std::string> endpoints;
  // Base64 of the text of a minisign public-key file.
  std::string pubkey;
  std::string current_version;
  // The product is a 64-bit Windows program; its update server is asked for that build.
  std::string target = "windows";
  std::string arch = "x86_64";
  // Only the local profile, whose stand-in update server runs on loopback, may use plain
  // http, and only to a loopback host. Everything else must be https with checked certificates.
  bool allow_loopback_http = false;
};

}  // namespace talvenor::shell::updater

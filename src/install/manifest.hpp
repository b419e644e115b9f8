#pragma once

// A release as the game service describes it, read from the service's JSON and written to the
// page as compact JSON; fetching it for one simulator; and the body of `get_manifest`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"

namespace talvenor::install {

struct ContentFile {
  std::string name;  // inside the install folder's `content` folder
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;

  bool operator==(const ContentFile&) const = default;
};

struct Manifest {
  std::optional<SimulatorId> simulator;
  std::string version;
  std::string download_url;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> sha256;
  std::optional<std::string> shell_version;  // none: the package carries `version`
  std::vector<ContentFile> content;
  std::optional<std::string> patch_notes;

  bool operator==(const Manifest&) const = default;
};

inline constexpr const char* update_server_unreachable_text = "Could not reach the update server.";
inline constexpr const char* next_not_enabled_text =
    "The update server has not enabled Talvenor Next yet. Please try again shortly.";

// Readers: an object (any key order, unknown keys skipped) or an array of the values in field
// order. A failure gives the reader's text.
Result<Manifest> deserialize_manifest(const Json& value);
Result<Manifest> deserialize_manifest(std::string_view json_text);
Result<ContentFile> deserialize_content_file(const Json& value);

// Writers: every key in field order; `simulator` only when there is one.
Json serialize_manifest(const Manifest& manifest);
Json serialize_content_file(const ContentFile& file);

// Asks the game service for the current release of the simulator (none means next). None
// when the service has no release for it; a failure gives the text the page shows.
Result<std::optional<Manifest>> fetch_manifest(const app::App& app, std::optional<SimulatorId> simulator);

// The command's answer: the manifest as written for the page, or null for no release.
Result<Json> get_manifest(const app::App& app, std::optional<SimulatorId> simulator);

}  // namespace talvenor::install

/*
 * Turns the game service's release description into Manifest and ContentFile values and back into
 * JSON, and fetches it for one simulator. fetch_manifest builds the query URL, streams the reply
 * into a string, and tells a success apart from a 404 that means no release. deserialize_manifest
 * checks fields through read_record, with one reader per field, each made by into. get_manifest
 * serializes the result for the page or answers null.
 */
#include "install/manifest.hpp"

#include <fmt/format.h>

#include "base/json_read.hpp"
#include "platform/http.hpp"

namespace talvenor::install {
namespace {

// Filled in order with the service's base URL, the fixed platform and the simulator's name.
constexpr const char* manifest_url_format = "{}/launcher/manifest?platform={}&simulator={}";
// The launcher is the Windows product whatever machine builds it.
constexpr const char* manifest_platform = "windows";
constexpr const char* release_unavailable_code = "release_unavailable";

// A field reader that stores the value read into `target`.
template <class T, class Read>
std::function<Result<void>(const Json&)> into(T& target, Read read) {
  // The reader keeps a reference to target, so it must not outlive the record being filled. The
  // target is assigned only when the read succeeds, and otherwise it keeps its default.
  return [&target, read](const Json& value) -> Result<void> {
    auto parsed = read(value);
    if (!parsed) return fail(parsed.error());
    target = std::move(*parsed);
    return {};
  };
}

// The first element that is not a valid content file fails the whole list with that element's
// error. Elements before it are discarded.
Result<std::vector<ContentFile>> read_content_list(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<ContentFile> files;
  files.reserve(value.size());
  for (const Json& element : value) {
    auto file = deserialize_content_file(element);
    if (!file) return fail(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

// A 404 means no release only when its body is an object whose error member is the string
// release_unavailable. A missing, non-string or different error does not count.
bool is_release_unavailable(const Json& value) {
  if (!value.is_object()) return false;
  const auto error = value.find("error");
  return error != value.end() && error->is_string() && error->get_ref<const std::string&>() == release_unavailable_code;
}

}  // namespace

Result<ContentFile> deserialize_content_file(const Json& value) {
  ContentFile file;
  const std::vector<RecordField> fields = {
      {"name", true, true, into(file.name, read_string)},
      {"url", true, true, into(file.url, read_string)},
      {"sha256", true, true, into(file.sha256, read_string)},
      {"sizeBytes", true, true, into(file.size_bytes, read_u64)},
  };
  if (auto ok = read_record(value, "struct ContentFile", "struct ContentFile with 4 elements", fields); !ok) {
    return fail(ok.error());
  }
  return file;
}

Result<Manifest> deserialize_manifest(const Json& value) {
  Manifest manifest;
  // Positions 0, 5 and 6 may be missing from a short array; every other position is needed.
  const std::vector<RecordField> fields = {
      {"simulator", false, false, into(manifest.simulator, simulator_id_from_value)},
      {"version", true, true, into(manifest.version, read_string)},
      {"downloadUrl", true, true, into(manifest.download_url, read_string)},
      {"sizeBytes", true, true, into(manifest.size_bytes, read_u64)},
      {"sha256", false, true, into(manifest.sha256, read_optional_string)},
      {"shellVersion", false, false, into(manifest.shell_version, read_optional_string)},
      {"content", false, false, into(manifest.content, read_content_list)},
      {"patchNotes", false, true, into(manifest.patch_notes, read_optional_string)},
  };
  if (auto ok = read_record(value, "struct Manifest", "struct Manifest with 8 elements", fields); !ok) {
    return fail(ok.error());
  }
  return manifest;
}

Result<Manifest> deserialize_manifest(std::string_view json_text) {
  auto value = parse_json(json_text);
  if (!value) return fail(value.error());
  return deserialize_manifest(*value);
}

Json serialize_content_file(const ContentFile& file) {
  Json object = Json::object();
  object["name"] = file.name;
  object["url"] = file.url;
  object["sha256"] = file.sha256;
  object["sizeBytes"] = file.size_bytes;
  return object;
}

Json serialize_manifest(const Manifest& manifest) {
  // A missing optional text is written as JSON null, not left out, so these keys are always
  // present.
  const auto optional_text = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  Json object = Json::object();
  serialize_simulator_entry(object, manifest.simulator);
  object["version"] = manifest.version;
  object["downloadUrl"] = manifest.download_url;
  object["sizeBytes"] = manifest.size_bytes;
  object["sha256"] = optional_text(manifest.sha256);
  object["shellVersion"] = optional_text(manifest.shell_version);
  Json content = Json::array();
  // The content key is written even for an empty list, as an empty array.
  for (const ContentFile& file : manifest.content) content.push_back(serialize_content_file(file));
  object["content"] = std::move(content);
  object["patchNotes"] = optional_text(manifest.patch_notes);
  return object;
}

Result<std::optional<Manifest>> fetch_manifest(const app::App& app, std::optional<SimulatorId> requested) {
  const SimulatorId simulator = simulator_or_next(requested);
  platform::HttpRequest request;
  request.url =
      fmt::format(manifest_url_format, app.services().game_base_url, manifest_platform, simulator_name(simulator));

  // Only a 404 and a success are read; any other answer is refused without its body.
  const auto is_readable = [](long status) { return status == 404 || (status >= 200 && status <= 299); };
  std::string body;
  platform::HttpClient client;
  // The head callback decides whether the body is read at all. Bodies of any other status are
  // never appended, and the chunk callback gathers the rest into body.
  auto head = client.stream(
      request, [&](const platform::HttpHead& h) { return is_readable(h.status); },
      [&body](std::span<const std::byte> chunk) { return platform::append_body_chunk(body, chunk); });
  if (!head) return fail(head.error());
  if (!is_readable(head->status)) return fail(update_server_unreachable_text);

  if (head->status == 404) {
    auto value = parse_json(body);
    // A 404 whose body is not JSON is reported as a decoding error, not as an unreachable server.
    if (!value) return fail(platform::decoding_error_text);
    if (!is_release_unavailable(*value)) return fail(update_server_unreachable_text);
    return std::optional<Manifest>{};
  }

  auto manifest = deserialize_manifest(std::string_view(body));
  // Any parse or field failure in a readable reply is shown as the generic decoding text, not the
  // reader's own message.
  if (!manifest) return fail(platform::decoding_error_text);
  // A Next request is refused when the reply names another simulator or none, because an empty
  // optional compares unequal to next.
  if (simulator == SimulatorId::next && manifest->simulator != SimulatorId::next) return fail(next_not_enabled_text);
  return std::optional<Manifest>(std::move(*manifest));
}

Result<Json> get_manifest(const app::App& app, std::optional<SimulatorId> simulator) {
  auto manifest = fetch_manifest(app, simulator);
  if (!manifest) return fail(manifest.error());
  if (!*manifest) return Json(nullptr);
  return serialize_manifest(**manifest);
}

}  // namespace talvenor::install

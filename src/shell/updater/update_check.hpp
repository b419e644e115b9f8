#pragma once

// Asking the update server whether a newer launcher is offered. The reply is 204 for none, or
// 200 with one JSON object: `version`, `notes`, `pub_date`, `url` and `signature`.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/http.hpp"
#include "shell/updater/semver.hpp"
#include "shell/updater/updater_settings.hpp"

namespace talvenor::shell::updater {

inline constexpr const char* no_endpoints_text = "No update endpoint is configured";
// Slot: the URL.
inline constexpr const char* insecure_url_text = "Refusing to use {} for updates: only https is allowed";
// Slots: the status code, the URL.
inline constexpr const char* unexpected_status_text = "The update server answered with status {} for url ({})";
// Slot: why the reply could not be read.
inline constexpr const char* unreadable_reply_text = "The update server's reply could not be read: {}";

struct UpdateOffer {
  SemanticVersion version;
  std::string version_text;  // as the server wrote it
  std::string current_version;
  std::optional<std::string> date;  // RFC 3339, as the server wrote it
  std::optional<std::string> notes;
  std::string url;        // the installer
  std::string signature;  // Base64 of the `.minisig` text
};

// The template with its three placeholders filled.
std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

// https always; plain http only when allowed and only to 127.0.0.0/8, localhost or [::1].
Result<void> check_transport(std::string_view url, bool allow_loopback_http);

// Whether `text` is an RFC 3339 date-time ("2026-05-01T12:00:00Z", "...+02:00", fractions).
bool is_rfc3339(std::string_view text);

// Reads one reply of the update server: none for 204 or for a version that is not newer than
// the running one; the offer otherwise.
Result<std::optional<UpdateOffer>> read_update_reply(const platform::HttpResponse& response,
                                                     const UpdaterSettings& settings);

// Asks each endpoint in turn until one answers; the last failure when none does.
Result<std::optional<UpdateOffer>> check_for_update(platform::HttpClient& http, const UpdaterSettings& settings);

// What the page reads of an offer: `rid`, `currentVersion`, `version`, `date`, `body`.
Json offer_answer(const UpdateOffer& offer, std::uint32_t rid);

}  // namespace talvenor::shell::updater

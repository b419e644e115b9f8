#pragma once

// The active pilot's record from the game service, asked for with the active account's
// access token. The page shows it; the game launch takes its callsign for the handoff file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/app_handle.hpp"

namespace talvenor::accounts {

inline constexpr const char* pilot_service_unreachable_text = "Could not reach the pilot service.";
inline constexpr const char* pilot_record_unavailable_text = "Could not load your pilot record.";

// The check sees the JSON member's implicit moves as throwing; they do not.
struct PilotRecord {  // NOLINT(bugprone-exception-escape)
  std::optional<std::string> callsign;
  Json sim_seconds;  // a JSON number, or null
  bool qualified = false;
  std::optional<std::string> url;
};

// Read tolerantly: unknown keys skipped, every key optional, object or array form.
Result<PilotRecord> read_pilot_record(const Json& value);
// callsign, simSeconds, qualified, url, in that order.
Json pilot_record_json(const PilotRecord& record);

// GET {game service}/launcher/pilot with the bearer token; `email` fills the expiry text.
Result<PilotRecord> request_pilot_record(const app::ServiceSettings& services, std::string_view access_token,
                                         std::string_view email);

// Obtains the record for the active account and hands it to `done` (on a worker thread). The
// account lock is held only while the access token is obtained, never across the request, so
// a caller that holds another lock meanwhile cannot deadlock with the account commands, and
// the wait occupies no worker.
using PilotRecordDone = std::function<void(Result<PilotRecord>)>;
void fetch_pilot_record(const app::App& app, PilotRecordDone done);

}  // namespace talvenor::accounts

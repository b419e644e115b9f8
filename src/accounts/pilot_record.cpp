/*
 * Reads, writes and fetches the active pilot's record from the game service. read_pilot_record
 * gives read_record one handler per key, and each handler fills one field of a local record.
 * pilot_record_json writes the same four keys back, with null for absent values.
 * fetch_pilot_record gets the access token inside the auth activity's exclusive run, then calls
 * request_pilot_record in a separately spawned task and passes the result to the callback.
 */
#include "accounts/pilot_record.hpp"

#include <fmt/format.h>

#include <memory>

#include "accounts/auth_client.hpp"
#include "accounts/session_store.hpp"
#include "base/json_read.hpp"
#include "core/auth_activity.hpp"
#include "platform/http.hpp"

namespace talvenor::accounts {
namespace {

constexpr long status_ok = 200;
constexpr long status_unauthorized = 401;

}  // namespace

Result<PilotRecord> read_pilot_record(const Json& value) {
  PilotRecord record;
  // Records whether simSeconds appeared at all, so the end of the read can set it to null
  // explicitly when it did not.
  bool sim_seconds_given = false;
  std::vector<RecordField> fields;
  fields.push_back({"callsign", false, false, [&record](const Json& v) -> Result<void> {
                      auto text = read_optional_string(v);
                      if (!text) return fail(text.error());
                      record.callsign = std::move(*text);
                      return {};
                    }});
  fields.push_back({"simSeconds", false, false, [&](const Json& v) -> Result<void> {
                      // Accepts null or any JSON number and stores the value as is, so whether it
                      // was an integer or a fraction is kept; a string such as "12" fails.
                      if (!v.is_null() && !v.is_number()) return fail(invalid_type(v, "a number"));
                      record.sim_seconds = v;
                      sim_seconds_given = true;
                      return {};
                    }});
  fields.push_back({"qualified", false, false, [&record](const Json& v) -> Result<void> {
                      auto flag = read_bool(v);
                      if (!flag) return fail(flag.error());
                      record.qualified = *flag;
                      return {};
                    }});
  fields.push_back({"url", false, false, [&record](const Json& v) -> Result<void> {
                      auto text = read_optional_string(v);
                      if (!text) return fail(text.error());
                      record.url = std::move(*text);
                      return {};
                    }});
  // Any handler's failure, or an input of the wrong shape, ends the whole read with that error and
  // no partial record.
  if (auto read = read_record(value, "struct PilotRecord", "struct PilotRecord with 4 elements", fields); !read) {
    return fail(read.error());
  }
  if (!sim_seconds_given) record.sim_seconds = nullptr;
  return record;
}

Json pilot_record_json(const PilotRecord& record) {
  Json out = Json::object();
  out["callsign"] = record.callsign ? Json(*record.callsign) : Json(nullptr);
  // Anything that is not a number is written as null, so the output always holds all four keys.
  out["simSeconds"] = record.sim_seconds.is_number() ? record.sim_seconds : Json(nullptr);
  out["qualified"] = record.qualified;
  out["url"] = record.url ? Json(*record.url) : Json(nullptr);
  return out;
}

Result<PilotRecord> request_pilot_record(const app::ServiceSettings& services, std::string_view access_token,
                                         std::string_view email) {
  platform::HttpRequest request;
  request.url = fmt::format("{}/launcher/pilot", services.game_base_url);
  request.headers = {{"Authorization", fmt::format("Bearer {}", access_token)}};
  platform::HttpClient client;
  auto response = client.send(request);
  // Only a transport failure gives the unreachable text; any status other than 200 or 401, an
  // unparsable body or an unreadable record all give the unavailable text.
  if (!response) return fail(pilot_service_unreachable_text);
  if (response->head.status == status_unauthorized) return fail(fmt::format(fmt::runtime(session_expired_text), email));
  if (response->head.status != status_ok) return fail(pilot_record_unavailable_text);
  auto body = platform::json_body(*response);
  if (!body) return fail(pilot_record_unavailable_text);
  auto record = read_pilot_record(*body);
  if (!record) return fail(pilot_record_unavailable_text);
  return record;
}

void fetch_pilot_record(const app::App& app, PilotRecordDone done) {
  // Both nested lambdas capture copies of this pointer, so the single callback survives until the
  // spawned task calls it.
  auto finish = std::make_shared<PilotRecordDone>(std::move(done));
  // The app is captured by reference, so it must outlive the spawned task.
  app.state<app::AuthActivity>().run_exclusive(app.runtime(), [&app, finish] {
    auto token = active_access_token(app);
    // The request runs as a task of its own once the account lock is given back.
    app.runtime().spawn([&app, finish, token = std::move(token)] {
      // A token failure, such as no active account, reaches the callback unchanged.
      if (!token) return (*finish)(fail(token.error()));
      (*finish)(request_pilot_record(app.services(), token->access_token, token->email));
    });
  });
}

}  // namespace talvenor::accounts

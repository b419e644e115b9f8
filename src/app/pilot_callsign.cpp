/*
 * Adapts the pilot-record fetch into a callsign source; a failed fetch or a record without a
 * callsign hands over the empty text.
 */
#include "app/pilot_callsign.hpp"

#include "accounts/pilot_record.hpp"

namespace talvenor::app {

install::CallsignSource pilot_callsign_source(const App& app) {
  return [&app](install::CallsignDone done) {
    // The returned source holds `app` by reference, so it must not be called after that App is
    // gone; `done` is moved into the fetch callback and runs once the record arrives.
    accounts::fetch_pilot_record(app, [done = std::move(done)](Result<accounts::PilotRecord> record) {
      done(record && record->callsign ? *record->callsign : std::string());
    });
  };
}

}  // namespace talvenor::app

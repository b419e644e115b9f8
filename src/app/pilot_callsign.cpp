#include "app/pilot_callsign.hpp"

namespace talvenor::app {

install::CallsignSource pilot_callsign_source(const App&) {
  return [](install::CallsignDone done) { done(""); };
}

}  // namespace talvenor::app

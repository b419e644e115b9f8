#pragma once

// Install progress: the payload of the `install-progress` event, its writer, the routine that
// sends it to every listener, and the counter that spaces the events of one download.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"

namespace talvenor::install {

inline constexpr const char* install_progress_event = "install-progress";

struct InstallProgress {
  SimulatorId simulator = SimulatorId::next;
  std::string phase;  // "download", "install", "content" or "done"
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

// The four keys in the order simulator, phase, downloaded, total.
Json serialize_install_progress(const InstallProgress& progress);

// Sends one event to every listener. A failure to deliver is ignored.
void emit_install_progress(const app::App& app, SimulatorId simulator, std::string_view phase, std::uint64_t downloaded,
                           std::uint64_t total);

// Bytes of one file so far, and whether a chunk just brought them more than 2,000,000 past the
// last reported count (so a fast download does not flood the page).
class ProgressCounter {
 public:
  static constexpr std::uint64_t step_bytes = 2'000'000;

  // Counts a written chunk; true when it calls for an event, which then counts as reported.
  bool add(std::uint64_t chunk_bytes) {
    downloaded_ += chunk_bytes;
    if (downloaded_ - last_reported_ <= step_bytes) return false;
    last_reported_ = downloaded_;
    return true;
  }
  std::uint64_t downloaded() const { return downloaded_; }

 private:
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_reported_ = 0;
};

}  // namespace talvenor::install

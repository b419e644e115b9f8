#include "install/progress.hpp"

#include <exception>

namespace talvenor::install {

Json serialize_install_progress(const InstallProgress& progress) {
  Json payload = Json::object();
  serialize_simulator_field(payload, progress.simulator);
  payload["phase"] = progress.phase;
  payload["downloaded"] = progress.downloaded;
  payload["total"] = progress.total;
  return payload;
}

void emit_install_progress(const app::App& app, SimulatorId simulator, std::string_view phase, std::uint64_t downloaded,
                           std::uint64_t total) {
  try {
    app.emit(install_progress_event, serialize_install_progress({simulator, std::string(phase), downloaded, total}));
  } catch (const std::exception&) {
    // Progress is a courtesy to the page; the install goes on without it.
  }
}

}  // namespace talvenor::install

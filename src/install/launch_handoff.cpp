/*
 * Writes one handoff file per launch, holding the callsign and schema as compact JSON. The file
 * goes in a handoffs folder below the user-data folder and is named from the launcher's process id
 * and the current time in nanoseconds.
 */
#include "install/launch_handoff.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/json.hpp"
#include "platform/clock.hpp"
#include "platform/durable_file.hpp"
#include "platform/process_id.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

std::string launch_handoff_text(std::string_view callsign) {
  Json handoff = Json::object();
  handoff["callsign"] = std::string(callsign);
  handoff["schema"] = handoff_schema;
  return to_compact(handoff);
}

std::string launch_handoff_name(std::uint32_t process_id, std::uint64_t unix_nanos) {
  // For example, process 4120 at 1700000000000000000 nanoseconds gives
  // talvenor-launch-4120-1700000000000000000.json.
  return fmt::format(fmt::runtime(handoff_file_format), process_id, unix_nanos);
}

Result<fs::path> write_launch_handoff(const fs::path& user_data_dir, std::string_view callsign) {
  const fs::path folder = user_data_dir / handoffs_dir_name;
  std::error_code error;
  fs::create_directories(folder, error);
  // A folder that already exists is not an error, and any other failure stops before a file is
  // named.
  if (error) return fail(handoff_prepare_failed_text);

  auto now = platform::unix_now_nanos();
  if (!now) return fail(now.error());
  const fs::path file = folder / launch_handoff_name(platform::current_process_id(), *now);
  // Exclusive creation: a second launch within one clock step must not overwrite the first
  // game's handoff.
  if (!platform::create_file_durably(file, launch_handoff_text(callsign))) return fail(handoff_save_failed_text);
  return file;
}

}  // namespace talvenor::install

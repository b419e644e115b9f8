// Any text handed to the settings reader: it must never crash, and whatever it accepts must
// be written and read back as the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = talvenor::app::parse_config(text);
  if (!config) return 0;
  // Everything read came from valid UTF-8 text, so it can always be written.
  auto written = talvenor::app::config_text(*config);
  if (!written) std::abort();
  auto again = talvenor::app::parse_config(*written);
  if (!again || !(*again == *config)) std::abort();
  return 0;
}

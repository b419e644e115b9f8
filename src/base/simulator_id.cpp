/*
 * Converts simulators between their names and JSON. Reading accepts null, a bare name, or a
 * one-key object whose value is null; writing puts the name under the key `simulator`.
 */
#include "base/simulator_id.hpp"

#include <fmt/format.h>

#include "base/json_read.hpp"

namespace talvenor {
namespace {

Result<SimulatorId> from_name(std::string_view name) {
  if (name == "classic") return SimulatorId::classic;
  if (name == "next") return SimulatorId::next;
  // Names are matched exactly, so "Classic" fails with this text.
  return fail(fmt::format("unknown variant `{}`, expected `classic` or `next`", name));
}

}  // namespace

std::string_view simulator_name(SimulatorId simulator) {
  return simulator == SimulatorId::classic ? "classic" : "next";
}

Result<std::optional<SimulatorId>> simulator_id_from_value(const Json& value) {
  if (value.is_null()) return std::optional<SimulatorId>{};
  if (value.is_string()) {
    auto simulator = from_name(value.get_ref<const std::string&>());
    if (!simulator) return fail(simulator.error());
    return std::optional<SimulatorId>(*simulator);
  }
  if (value.is_object()) {
    // {"next": null, "classic": null} fails here before either name is looked at.
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    const auto member = value.begin();
    const Json& inner = member.value();
    auto simulator = from_name(member.key());
    if (!simulator) return fail(simulator.error());
    // The key is checked before the value, so {"other": 1} reports the unknown variant, not the
    // type.
    if (!inner.is_null()) return fail(invalid_type(inner, "unit"));
    return std::optional<SimulatorId>(*simulator);
  }
  return fail(invalid_type(value, "string or map"));
}

void serialize_simulator_entry(Json& object, std::optional<SimulatorId> simulator) {
  // None leaves the object unchanged.
  if (simulator) serialize_simulator_field(object, *simulator);
}

void serialize_simulator_field(Json& object, SimulatorId simulator) {
  object["simulator"] = std::string(simulator_name(simulator));
}

}  // namespace talvenor

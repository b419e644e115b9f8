#pragma once

// Which simulator a command, record or event is about.

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace talvenor {

enum class SimulatorId { classic, next };

std::string_view simulator_name(SimulatorId simulator);  // "classic" or "next"

// Reads an optional SimulatorId from a parsed JSON value (a command argument): null gives none;
// "classic", "next", or a one-key object of either with a null value give that simulator;
// anything else fails with the reader's text.
Result<std::optional<SimulatorId>> simulator_id_from_value(const Json& value);

// Writers of the key `simulator` into a JSON object being built: the entry form leaves the
// key out for none, the field form always has a value. Both write "classic" or "next".
void serialize_simulator_entry(Json& object, std::optional<SimulatorId> simulator);
void serialize_simulator_field(Json& object, SimulatorId simulator);

// None means next.
inline SimulatorId simulator_or_next(std::optional<SimulatorId> simulator) {
  return simulator.value_or(SimulatorId::next);
}

}  // namespace talvenor

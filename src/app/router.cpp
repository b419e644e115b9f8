/*
 * Implements the router's argument readers and its dispatch. Each typed reader asks lookup for the
 * value under a key, hands it to a JSON reader, and wraps any refusal with invalid, which names
 * the key and the command. Dispatch finds the entry by name and either runs its body on the
 * current thread or spawns a runtime task that owns the moved call. The shared table is built
 * once, on first use, by the two registration functions.
 */
#include "app/router.hpp"

#include <fmt/format.h>

#include "base/json_read.hpp"

namespace talvenor::app {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

Result<const Json*> Args::lookup(std::string_view key, bool required) const {
  // A bytes payload has no keys, so every reader fails on it, optional ones included.
  if (std::holds_alternative<Bytes>(payload_)) {
    return fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command_, key)));
  }
  const Json& arguments = std::get<Json>(payload_);
  // A payload that is not an object, such as an array, counts as having no keys: required reads
  // fail as missing, optional reads yield none.
  if (arguments.is_object()) {
    if (const auto it = arguments.find(key); it != arguments.end()) return &*it;
  }
  // The reason is wrapped again by invalid, e.g. "invalid args `parent` for command
  // `set_install_location`: command set_install_location missing required key parent".
  if (required) return fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return nullptr;
}

Result<std::string> Args::string(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return fail(value.error());
  auto text = read_string(**value);
  if (!text) return fail(invalid(key, text.error()));
  return text;
}

Result<bool> Args::boolean(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return fail(value.error());
  auto flag = read_bool(**value);
  if (!flag) return fail(invalid(key, flag.error()));
  return flag;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return fail(value.error());
  // Absence is marked by nullptr; an explicit null is mapped to none by the optional reader, so
  // both cases agree.
  if (*value == nullptr) return std::optional<std::string>{};
  auto text = read_optional_string(**value);
  if (!text) return fail(invalid(key, text.error()));
  return text;
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) return fail(value.error());
  auto number = read_u64(**value);
  if (!number) return fail(invalid(key, number.error()));
  return number;
}

Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return fail(value.error());
  if (*value == nullptr) return std::optional<std::uint64_t>{};
  auto number = read_optional_u64(**value);
  if (!number) return fail(invalid(key, number.error()));
  return number;
}

Result<std::optional<SimulatorId>> Args::simulator(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) return fail(value.error());
  if (*value == nullptr) return std::optional<SimulatorId>{};
  auto simulator = simulator_id_from_value(**value);
  if (!simulator) return fail(invalid(key, simulator.error()));
  return simulator;
}

void Router::add(std::string name, Runs runs, CommandBody body) {
  // A second registration of the same name replaces the first.
  commands_.insert_or_assign(std::move(name), Entry{runs, std::move(body)});
}

bool Router::dispatch(App& app, CommandCall call) const {
  const auto it = commands_.find(call.name);
  if (it == commands_.end()) return false;
  const Entry& entry = it->second;
  // Both branches return true, so false means only an unknown name, for which the shell answers
  // command_not_found_text.
  if (entry.runs == Runs::inline_on_caller) {
    entry.body(app, Args(std::move(call.name), std::move(call.payload)), call.reply);
    return true;
  }
  // The task holds the body by reference into this router's table, so the router must outlive
  // every task it spawns; the call, with its reply, is moved in.
  app.runtime().spawn([&app, &body = entry.body, call = std::move(call)]() mutable {
    body(app, Args(std::move(call.name), std::move(call.payload)), call.reply);
  });
  return true;
}

const Router& command_router() {
  // Built on the first call, once even under concurrent first calls; install commands are
  // registered before account commands, so a name both registered would keep the account handler.
  static const Router router = [] {
    Router table;
    register_install_commands(table);
    register_account_commands(table);
    return table;
  }();
  return router;
}

bool dispatch_command(App& app, CommandCall call) { return command_router().dispatch(app, std::move(call)); }

}  // namespace talvenor::app

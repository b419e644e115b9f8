#pragma once

// The command router: a table from command name to handler. A handler reads its arguments,
// runs its body and answers; inline handlers run on the delivering thread, the others as one
// task each on the runtime.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_call.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"

namespace talvenor::app {

// The arguments of one call, read by key with the router's failure texts.
class Args {
 public:
  Args(std::string command, Payload payload) : command_(std::move(command)), payload_(std::move(payload)) {}

  using Reader = std::function<Result<Json>(const Json&)>;

  Result<std::string> string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  // Absent or null means none.
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  // Absent or null means none.
  Result<std::optional<SimulatorId>> simulator(std::string_view key = "simulator") const;

  const std::string& command() const { return command_; }

 private:
  // The value under `key`, none when absent (or not an object), or the failure text.
  Result<const Json*> lookup(std::string_view key, bool required) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  Payload payload_;
};

enum class Runs { inline_on_caller, as_task };

using CommandBody = std::function<void(App& app, const Args& args, const Reply& reply)>;

class Router {
 public:
  void add(std::string name, Runs runs, CommandBody body);

  // Takes one call. Returns false, without answering, for a name that is not in the table.
  bool dispatch(App& app, CommandCall call) const;

  bool knows(std::string_view name) const { return commands_.contains(std::string(name)); }

 private:
  struct Entry {
    Runs runs;
    CommandBody body;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

// "Command {} not found", which the shell answers for a name the router did not take.
std::string command_not_found_text(std::string_view name);

// The launcher's table of commands, filled by each subsystem's registration below.
const Router& command_router();
void register_install_commands(Router& router);
void register_account_commands(Router& router);

// The handler start-up installs in the shell.
bool dispatch_command(App& app, CommandCall call);

}  // namespace talvenor::app

#pragma once

// The windowless backend of the shell used by launcher-ipc: the same start-up, managed state,
// router and folders as the window, with commands read as JSON lines from standard input and
// answers and events written as JSON lines to standard output.

#include <istream>
#include <ostream>

#include "app/shell_port.hpp"
#include "shell/ipc/ipc_options.hpp"

namespace talvenor::shell::ipc {

// Where the next make_shell_builder() takes its service settings and its streams from. Set
// before start-up runs.
void configure(app::ServiceSettings services, std::istream& input, std::ostream& output);

// Moves the self-updater's endpoint and key for the next start-up.
void configure_updater(UpdaterOverrides updater);

// "launcher-ipc has no desktop: {} needs one", for an extension command the driver cannot serve.
std::string no_desktop_text(std::string_view command);

}  // namespace talvenor::shell::ipc

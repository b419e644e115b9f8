#pragma once

// The windowless backend of the shell used by launcher-ipc: the same start-up, managed state,
// router and folders as the window, with commands read as JSON lines from standard input and
// answers and events written as JSON lines to standard output.

#include <istream>
#include <ostream>

#include "app/shell_port.hpp"

namespace talvenor::shell::ipc {

// Where the next make_shell_builder() takes its service settings and its streams from. Set
// before start-up runs.
void configure(app::ServiceSettings services, std::istream& input, std::ostream& output);

// "launcher-ipc has no desktop: {} needs one", for an extension command the driver cannot serve.
std::string no_desktop_text(std::string_view command);

}  // namespace talvenor::shell::ipc

#pragma once

#include <functional>

#include "app/app_context.hpp"

namespace talvenor::app {

// Start-up: builds the shell with its extensions and managed state, installs the router,
// builds the context on a thread of its own and runs the event loop. Returns when the loop
// ends; every failure ends the process with exit code 101.
void run();

// The same with the context builder given (tests inject a failing one).
using ContextBuilder = std::function<Result<AppContext>(AssetTable)>;
void run_with(const ContextBuilder& context_builder);

// Writes the text and one line break to the error stream and ends the process with 101.
[[noreturn]] void fatal(const std::string& text);

}  // namespace talvenor::app

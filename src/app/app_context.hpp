#pragma once

// The application context: everything that configures the launcher as an application, built
// once at start-up and handed whole to the shell.

#include <string>

namespace talvenor::app {

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// Assembles the context from the constants of the build.
AppContext build_app_context();

}  // namespace talvenor::app

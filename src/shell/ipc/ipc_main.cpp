// launcher-ipc: the native side of the launcher without a window, for black-box tests. It
// takes the service options, then runs the launcher's own start-up with the windowless backend.

#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/run.hpp"
#include "shell/ipc/ipc_options.hpp"
#include "shell/ipc/ipc_shell.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  talvenor::shell::ipc::UpdaterOverrides updater;
  auto services = talvenor::shell::ipc::parse_options(arguments, &updater);
  if (!services) {
    std::fprintf(stderr, "launcher-ipc: %s\n", services.error().c_str());
    return 2;
  }
  std::ios::sync_with_stdio(false);
  // Reading std::cin would otherwise flush std::cout from the reading thread, outside the one
  // writer's lock, while a task writes its answer: lines came out twice.
  std::cin.tie(nullptr);
  talvenor::shell::ipc::configure(std::move(*services), std::cin, std::cout);
  talvenor::shell::ipc::configure_updater(std::move(updater));
  talvenor::app::run();
  return 0;
}

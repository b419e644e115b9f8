// launcher-ipc: the native side of the launcher without a window, for black-box tests. It
// takes the service options, then runs the launcher's own start-up with the windowless backend.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ext/stdio_filebuf.h>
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
  // The protocol moves to a descriptor of its own that no child inherits, and standard output
  // becomes standard error: what a started program prints must not land among the answers.
  const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("launcher-ipc");
    return 2;
  }
  __gnu_cxx::stdio_filebuf<char> protocol_buffer(protocol_fd, std::ios::out);
  std::ostream protocol(&protocol_buffer);
  talvenor::shell::ipc::configure(std::move(*services), std::cin, protocol);
  talvenor::shell::ipc::configure_updater(std::move(updater));
  talvenor::app::run();
  return 0;
}

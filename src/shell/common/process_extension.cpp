// Process control: the page ends or restarts the launcher. The backend's ProcessControl stops
// the event loop; the process then exits with the code, or starts the launcher again first.

#include <fmt/format.h>

#include "base/json_read.hpp"
#include "shell/common/shell_core.hpp"

namespace talvenor::shell {
namespace {

class ProcessExtension final : public Extension {
 public:
  std::string_view name() const override { return "process"; }
  void add_commands(ExtensionCommands& commands) override {
    commands.add("process", "exit", app::Runs::inline_on_caller, [](const ExtensionEnv& env, ExtensionCall call) {
      int code = 0;
      if (const auto it = call.args.find("code"); it != call.args.end() && !it->is_null()) {
        if (!it->is_number_integer()) {
          return call.reply->reject(
              Json(fmt::format("invalid args `code` for command `{}`: {}", call.command, invalid_type(*it, "i32"))));
        }
        code = it->get<int>();
      }
      call.reply->resolve(Json(nullptr));
      env.process.request_exit(code);
    });
    commands.add("process", "restart", app::Runs::inline_on_caller,
                 [](const ExtensionEnv& env, const ExtensionCall& call) {
                   call.reply->resolve(Json(nullptr));
                   env.process.request_restart();
                 });
  }
};

}  // namespace

std::unique_ptr<Extension> make_process_extension() { return std::make_unique<ProcessExtension>(); }

}  // namespace talvenor::shell

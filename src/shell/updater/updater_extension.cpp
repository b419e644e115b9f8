// Placeholder of the self-updater until its module lands: its commands exist and fail with a
// clear text, so the page's update check fails quietly and start-up goes on.

#include "shell/common/extension.hpp"

namespace talvenor::shell {
namespace {

class PendingUpdater final : public Extension {
 public:
  std::string_view name() const override { return "updater"; }
  void add_commands(ExtensionCommands& commands) override {
    for (const char* command : {"check", "download", "install", "download_and_install"}) {
      commands.add("updater", command, app::Runs::inline_on_caller, [](const ExtensionEnv&, ExtensionCall call) {
        call.reply->reject(Json(std::string("The self-updater is not part of this build yet.")));
      });
    }
  }
};

}  // namespace

std::unique_ptr<Extension> make_updater_extension() { return std::make_unique<PendingUpdater>(); }

}  // namespace talvenor::shell

#include <memory>

#include "app/shell_port.hpp"

namespace talvenor::shell {
namespace {

class GtkShellBuilder final : public app::ShellBuilder {
 public:
  GtkShellBuilder() : app_(app::ServiceSettings::from_build(), {}, std::make_shared<app::TaskRuntime>()) {}
  void register_opener(bool) override {}
  void register_dialog() override {}
  void register_updater() override {}
  void register_process() override {}
  app::App& app() override { return app_; }
  void set_command_handler(app::CommandHandler) override {}
  Result<void> run(app::AppContext) override { return fail("the window backend is not built yet"); }

 private:
  app::App app_;
};

}  // namespace
}  // namespace talvenor::shell

std::unique_ptr<talvenor::app::ShellBuilder> talvenor::app::make_shell_builder() {
  return std::make_unique<talvenor::shell::GtkShellBuilder>();
}

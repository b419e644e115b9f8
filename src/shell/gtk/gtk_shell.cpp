#include <memory>

#include "app/shell_port.hpp"
#include "shell/common/shell_core.hpp"

namespace talvenor::shell {
namespace {

class NoPage final : public PageLink, public ProcessControl {
 public:
  void settle(std::uint64_t, bool, Json) override {}
  void deliver_event(std::uint64_t, Json) override {}
  void deliver_channel(std::uint64_t, Json) override {}
  void request_exit(int) override {}
  void request_restart() override {}
};

class GtkShellBuilder final : public app::ShellBuilder {
 public:
  GtkShellBuilder() : core_(page_, page_) {}
  void register_opener(bool) override {}
  void register_dialog() override {}
  void register_updater() override { core_.add_extension(make_updater_extension()); }
  void register_process() override {}
  app::App& app() override { return core_.app(); }
  void set_command_handler(app::CommandHandler handler) override { core_.set_command_handler(std::move(handler)); }
  Result<void> run(app::AppContext) override { return fail("the window backend is not built yet"); }

 private:
  NoPage page_;
  ShellCore core_;
};

}  // namespace
}  // namespace talvenor::shell

std::unique_ptr<talvenor::app::ShellBuilder> talvenor::app::make_shell_builder() {
  return std::make_unique<talvenor::shell::GtkShellBuilder>();
}

#pragma once

// What start-up needs of the desktop shell, in its calling order. The window backend and the
// test driver each provide one implementation and make_shell_builder().

#include <functional>
#include <memory>

#include "app/app_context.hpp"
#include "app/command_call.hpp"
#include "base/result.hpp"
#include "core/app_handle.hpp"

namespace talvenor::app {

using CommandHandler = std::function<bool(App& app, CommandCall call)>;

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;

  // The four extensions, registered in this order by start-up.
  virtual void register_opener(bool link_click_rule) = 0;
  virtual void register_dialog() = 0;
  virtual void register_updater() = 0;
  virtual void register_process() = 0;

  // The handle whose managed state start-up fills in.
  virtual App& app() = 0;

  // The one handler that receives every command call that passed the permission check.
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Builds the window and the web view from the context and runs the event loop until the
  // program ends; an error when the window, the web view or the loop cannot be made.
  virtual Result<void> run(AppContext context) = 0;
};

// Defined by the backend linked into the program.
std::unique_ptr<ShellBuilder> make_shell_builder();

}  // namespace talvenor::app

#pragma once

// The backend-independent heart of the shell: the application handle with its runtime, the
// registered extensions, the context, the event listeners, and the one entry through which
// every call of the page passes: checked against the permission table, then handed to the
// command router or to an extension's command.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/shell_port.hpp"
#include "shell/common/event_hub.hpp"
#include "shell/common/extension.hpp"
#include "shell/common/page_link.hpp"

namespace talvenor::shell {

// "Command {} is not available in this shell": a granted command of a part that this shell does
// not implement (menus, trays and the like).
inline constexpr std::string_view not_available_format = "Command {} is not available in this shell";
std::string not_available_text(std::string_view command);

// The version of this shell layer, answered for the app part's shell-version command.
inline constexpr std::string_view shell_version = "1.1.0";

class ShellCore {
 public:
  // `services`: where the outside services are; the build's own unless a test driver moves them.
  ShellCore(PageLink& page, ProcessControl& process,
            app::ServiceSettings services = app::ServiceSettings::from_build());
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  app::App& app() { return app_; }
  EventHub& events() { return events_; }
  PageLink& page() { return page_; }

  void add_extension(std::unique_ptr<Extension> extension);
  void set_command_handler(app::CommandHandler handler) { handler_ = std::move(handler); }

  // Takes the context over and sets up every extension, in the order registered.
  void start(app::AppContext context);
  const app::AppContext& context() const { return *context_; }
  bool started() const { return context_.has_value(); }

  // The program is ending (its window closed, or an extension asked to end it): stops every
  // network transfer, which ends the tasks that wait for one, and waits at most `grace` for
  // the tasks. False when some still run (an unpacking, a runtime installer): the caller then
  // ends the process without them, and an install cut short is mended by the next run.
  bool wind_down(std::chrono::milliseconds grace);

  // One call of the page, settled exactly once through the page link.
  void call(const app::CallOrigin& origin, std::uint64_t call_id, std::string command, Json args);
  // The same with a reply of the caller's own.
  void call(const app::CallOrigin& origin, std::string command, Json args, app::Reply reply);
  // The same with the payload as delivered: a raw byte payload reaches the router as it is
  // (its argument readers refuse it), and an extension command refuses it.
  void call(const app::CallOrigin& origin, std::string command, app::Payload payload, app::Reply reply);

 private:
  void run_extension(const ExtensionCommands::Entry& entry, ExtensionCall call);

  PageLink& page_;
  ProcessControl& process_;
  EventHub events_;
  app::App app_;
  app::CommandHandler handler_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  ExtensionCommands commands_;
  std::optional<app::AppContext> context_;
  std::optional<ExtensionEnv> env_;
};

// The shell's own parts that need no desktop: "event" (listen, unlisten, emit, emit_to) and
// "app" (name, version, identifier and the like).
std::unique_ptr<Extension> make_core_extension(EventHub& events);

// Process control ("process": exit, restart) through the backend's ProcessControl.
std::unique_ptr<Extension> make_process_extension();

}  // namespace talvenor::shell

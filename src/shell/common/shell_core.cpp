/*
 * Routes every page call. A call is refused until start has stored the context. It is then checked
 * against the permission table and handed either to the command handler, for the launcher's own
 * commands, or to the extension table, whose body runs on the caller or as a task on the
 * application's runtime. The constructor connects the application's emitter to the event hub and
 * registers the core extension first. start then sets up the extensions with one environment that
 * lasts as long as the core.
 */
#include "shell/common/shell_core.hpp"

#include <fmt/format.h>

#include <exception>

#include "platform/http.hpp"

namespace talvenor::shell {

std::string not_available_text(std::string_view command) {
  return fmt::format(fmt::runtime(not_available_format), command);
}

ShellCore::ShellCore(PageLink& page, ProcessControl& process, app::ServiceSettings services)
    : page_(page),
      process_(process),
      events_(page),
      app_(
          std::move(services), [this](std::string_view event, const Json& payload) { events_.emit(event, payload); },
          std::make_shared<app::TaskRuntime>()) {
  add_extension(make_core_extension(events_));
}

// The command table, the extensions, the context and their environment are what a task reaches
// besides the application handle, so the runtime is joined before any of them goes.
ShellCore::~ShellCore() { app_.runtime().join(); }

bool ShellCore::wind_down(std::chrono::milliseconds grace) {
  // Transfers are cancelled before the wait, so tasks blocked on the network end within the grace
  // instead of using it up.
  platform::cancel_all_transfers();
  return app_.runtime().wait_idle_for(grace);
}

void ShellCore::add_extension(std::unique_ptr<Extension> extension) {
  extension->add_commands(commands_);
  extensions_.push_back(std::move(extension));
}

void ShellCore::start(app::AppContext context) {
  context_.emplace(std::move(context));
  env_.emplace(ExtensionEnv{app_, *context_, page_, process_});
  for (const auto& extension : extensions_) extension->setup(*env_);
}

void ShellCore::call(const app::CallOrigin& origin, std::uint64_t call_id, std::string command, Json args) {
  // The responder settles the page's call by its id. It captures this, so the core must outlive
  // every reply it hands out.
  auto reply = std::make_shared<app::Responder>(
      [this, call_id](bool ok, Json value) { page_.settle(call_id, ok, std::move(value)); });
  call(origin, std::move(command), std::move(args), std::move(reply));
}

void ShellCore::call(const app::CallOrigin& origin, std::string command, Json args, app::Reply reply) {
  call(origin, std::move(command), app::Payload(std::move(args)), std::move(reply));
}

void ShellCore::call(const app::CallOrigin& origin, std::string command, app::Payload payload, app::Reply reply) {
  // Before start there is no permission table to check against, so every call is rejected.
  if (!context_) return reply->reject(Json(std::string("the application is not running yet")));
  auto permitted = app::check_permission(context_->permissions, command, origin);
  if (!permitted) return reply->reject(Json(permitted.error()));
  // A null JSON payload means no arguments and becomes an empty object, so null and {} behave
  // alike. Raw byte payloads are left as they are.
  if (auto* json = std::get_if<Json>(&payload); json != nullptr && json->is_null()) *json = Json::object();

  if (permitted->own_command) {
    // A missing handler and a handler that returns false both answer the router's
    // command-not-found text.
    if (!handler_ || !handler_(app_, app::CommandCall{command, std::move(payload), reply})) {
      reply->reject(Json(app::command_not_found_text(command)));
    }
    return;
  }
  const ExtensionCommands::Entry* entry = commands_.find(command);
  if (entry == nullptr) return reply->reject(Json(not_available_text(command)));
  auto* json = std::get_if<Json>(&payload);
  if (json == nullptr || !json->is_object()) {
    return reply->reject(Json(fmt::format("invalid args for command `{}`: expected an object", command)));
  }
  Json args = std::move(*json);
  run_extension(*entry, ExtensionCall{std::move(command), std::move(args), std::move(reply),
                                      std::move(permitted->scope), &page_});
}

void ShellCore::run_extension(const ExtensionCommands::Entry& entry, ExtensionCall call) {
  // The body is taken by reference from its table entry, which lives in commands_. The destructor
  // joins the runtime before the members go, so a spawned task never outlives the entry.
  auto run = [this, &body = entry.body](ExtensionCall taken) {
    // The reply is copied out before the call is moved into the body, so a thrown exception can
    // still reject the call.
    app::Reply reply = taken.reply;
    try {
      body(*env_, std::move(taken));
    } catch (const std::exception& error) {
      reply->reject(Json(std::string(error.what())));
    }
  };
  if (entry.runs == app::Runs::inline_on_caller) {
    run(std::move(call));
  } else {
    app_.runtime().spawn([run, call = std::move(call)]() mutable { run(std::move(call)); });
  }
}

}  // namespace talvenor::shell

// The shell's own parts that need no desktop: events between the page and native code, and
// what the page may ask about the application.

#include <fmt/format.h>

#include "base/json_read.hpp"
#include "shell/common/shell_core.hpp"

namespace talvenor::shell {
namespace {

// Reads a required key of an extension call, with the router's texts.
Result<const Json*> required(const ExtensionCall& call, std::string_view key) {
  // A key that is present with a null value still counts as found here; the typed readers below
  // decide whether that value is acceptable.
  const auto it = call.args.find(key);
  if (it == call.args.end()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, call.command,
                            call.command, key));
  }
  // The pointer points into call.args, so it is only valid while the call lives; both readers use
  // it before they return.
  return &*it;
}

Result<std::string> string_arg(const ExtensionCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  auto text = read_string(**value);
  // The reader's failure is wrapped with the key and the command, so every argument failure reads
  // "invalid args `key` for command `name`: reason", just as a missing key does.
  if (!text) return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, text.error()));
  return text;
}

Result<std::uint64_t> id_arg(const ExtensionCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  // Only an unsigned JSON number passes. A negative id or a fraction such as 1.5 is refused with
  // the "u64" type text rather than converted.
  if (!(*value)->is_number_unsigned()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, invalid_type(**value, "u64")));
  }
  return (*value)->get<std::uint64_t>();
}

class CoreExtension final : public Extension {
 public:
  explicit CoreExtension(EventHub& events) : events_(events) {}
  std::string_view name() const override { return "core"; }

  void add_commands(ExtensionCommands& commands) override {
    using app::Runs;
    // The answer is the hub's new listener id, which the page later passes back as eventId to
    // unlisten.
    commands.add("event", "listen", Runs::inline_on_caller, [this](const ExtensionEnv&, const ExtensionCall& call) {
      auto event = string_arg(call, "event");
      if (!event) return call.reply->answer(fail(event.error()));
      auto handler = id_arg(call, "handler");
      if (!handler) return call.reply->answer(fail(handler.error()));
      call.reply->resolve(Json(events_.listen(std::move(*event), *handler)));
    });
    commands.add("event", "unlisten", Runs::inline_on_caller, [this](const ExtensionEnv&, const ExtensionCall& call) {
      auto event = string_arg(call, "event");
      if (!event) return call.reply->answer(fail(event.error()));
      auto id = id_arg(call, "eventId");
      if (!id) return call.reply->answer(fail(id.error()));
      // The hub removes a listener only when the id belongs to the same event name. With a
      // mismatched name the listener stays, and the call still resolves with null.
      events_.unlisten(*event, *id);
      call.reply->resolve(Json(nullptr));
    });
    // The launcher has one window, so emitting to a target reaches the same listeners.
    const auto emit = [this](const ExtensionEnv&, ExtensionCall call) {
      auto event = string_arg(call, "event");
      if (!event) return call.reply->answer(fail(event.error()));
      const auto payload = call.args.find("payload");
      // The hub hands each listener its record, and shows the event to its observer, before the
      // reply below is resolved.
      events_.emit(*event, payload == call.args.end() ? Json(nullptr) : *payload);
      call.reply->resolve(Json(nullptr));
    };
    commands.add("event", "emit", Runs::inline_on_caller, emit);
    commands.add("event", "emit_to", Runs::inline_on_caller, emit);

    // answer turns a function of the environment into a command body that resolves with its value.
    // None of these app queries can fail, so none of them rejects.
    const auto answer = [](auto value_of) {
      return [value_of](const ExtensionEnv& env, const ExtensionCall& call) { call.reply->resolve(value_of(env)); };
    };
    commands.add("app", "name", Runs::inline_on_caller,
                 answer([](const ExtensionEnv& env) { return Json(env.context.package.name); }));
    commands.add("app", "version", Runs::inline_on_caller, answer([](const ExtensionEnv& env) {
                   return Json(semantic_version_text(env.context.package.version));
                 }));
    commands.add("app", "identifier", Runs::inline_on_caller,
                 answer([](const ExtensionEnv& env) { return Json(env.context.config.identifier); }));
    commands.add("app", "toolkit_version", Runs::inline_on_caller,
                 answer([](const ExtensionEnv&) { return Json(std::string(shell_version)); }));
    // The installer kind the launcher ships with, from which the self-updater picks a download.
    commands.add("app", "bundle_type", Runs::inline_on_caller,
                 answer([](const ExtensionEnv&) { return Json(std::string("nsis")); }));
    // Always false, in line with the one-window note on emit above.
    commands.add("app", "supports_multiple_windows", Runs::inline_on_caller,
                 answer([](const ExtensionEnv&) { return Json(false); }));
  }

 private:
  // This refers to the hub the factory was given; ShellCore passes its own events_ member, so the
  // hub outlives this extension.
  EventHub& events_;
};

}  // namespace

std::unique_ptr<Extension> make_core_extension(EventHub& events) { return std::make_unique<CoreExtension>(events); }

}  // namespace talvenor::shell

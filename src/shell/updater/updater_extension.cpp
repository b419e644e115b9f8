// The self-updater as a shell extension: `plugin:updater|check`, `|download`, `|install`,
// `|download_and_install`, and `plugin:resources|close` for the offers it hands out.
//
// Arguments: check {}; download and download_and_install {"rid", "onEvent": channel};
// install {"rid"}; close {"rid"}. Once the installer runs, the process is asked to end and the
// call is left unsettled: the launcher ends with it, as the installer replaces it.

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "app/router.hpp"
#include "shell/common/extension.hpp"
#include "shell/updater/updater.hpp"
#include "talvenor/launcher_config.hpp"

namespace talvenor::shell {
namespace {

using updater::DownloadProgress;
using updater::Updater;

Result<ResourceId> resource_id(const ExtensionCall& call) {
  auto number = app::Args(call.command, call.args).u64("rid");
  if (!number) return fail(number.error());
  if (*number > std::numeric_limits<ResourceId>::max()) {
    return fail(fmt::format(fmt::runtime(invalid_resource_text), *number));
  }
  return static_cast<ResourceId>(*number);
}

Result<std::vector<std::string>> endpoints_of(const Json& settings) {
  std::vector<std::string> endpoints;
  const auto it = settings.find("endpoints");
  if (it == settings.end() || !it->is_array()) return endpoints;
  for (const auto& endpoint : *it) {
    if (endpoint.is_string()) endpoints.push_back(endpoint.get<std::string>());
  }
  return endpoints;
}

// The build's settings for the extension: endpoints and key from the context's "updater"
// object, the package version as the running version, and plain http to loopback only in the
// local profile, whose stand-in services run there.
updater::UpdaterSettings settings_from(const app::AppContext& context) {
  updater::UpdaterSettings settings;
  const Json& plugins = context.config.plugins;
  if (plugins.is_object() && plugins.contains("updater") && plugins["updater"].is_object()) {
    const Json& own = plugins["updater"];
    settings.endpoints = endpoints_of(own).value_or(std::vector<std::string>{});
    if (own.contains("pubkey") && own["pubkey"].is_string()) settings.pubkey = own["pubkey"].get<std::string>();
  }
  settings.current_version = semantic_version_text(context.package.version);
  settings.allow_loopback_http = config::profile == "local";
  return settings;
}

class UpdaterExtension final : public Extension {
 public:
  std::string_view name() const override { return "updater"; }

  void setup(const ExtensionEnv& env) override {
    state_->updater.emplace(settings_from(env.context), state_->resources);
  }

  void add_commands(ExtensionCommands& commands) override {
    using app::Runs;
    // Each step may wait on the network or the disk.
    commands.add("updater", "check", Runs::as_task, [state = state_](const ExtensionEnv&, const ExtensionCall& call) {
      call.reply->answer(state->updater->check());
    });
    commands.add("updater", "download", Runs::as_task,
                 [state = state_](const ExtensionEnv&, const ExtensionCall& call) {
                   auto rid = resource_id(call);
                   if (!rid) return call.reply->answer(fail(rid.error()));
                   auto progress = progress_of(call);
                   if (!progress) return call.reply->answer(fail(progress.error()));
                   settle(call, state->updater->download(*rid, *progress));
                 });
    commands.add("updater", "install", Runs::as_task, [state = state_](const ExtensionEnv& env, ExtensionCall call) {
      auto rid = resource_id(call);
      if (!rid) return call.reply->answer(fail(rid.error()));
      auto installed = state->updater->install(*rid, [&] { state->end_process(env, call); });
      if (!installed) call.reply->answer(fail(installed.error()));
    });
    commands.add("updater", "download_and_install", Runs::as_task,
                 [state = state_](const ExtensionEnv& env, ExtensionCall call) {
                   auto rid = resource_id(call);
                   if (!rid) return call.reply->answer(fail(rid.error()));
                   auto progress = progress_of(call);
                   if (!progress) return call.reply->answer(fail(progress.error()));
                   auto installed =
                       state->updater->download_and_install(*rid, *progress, [&] { state->end_process(env, call); });
                   if (!installed) call.reply->answer(fail(installed.error()));
                 });
    commands.add("resources", "close", Runs::inline_on_caller,
                 [state = state_](const ExtensionEnv&, const ExtensionCall& call) {
                   auto rid = resource_id(call);
                   if (!rid) return call.reply->answer(fail(rid.error()));
                   settle(call, state->resources.close(*rid));
                 });
  }

 private:
  struct State {
    ResourceTable resources;
    std::optional<Updater> updater;

    // The installer runs: the launcher ends without settling the call.
    void end_process(const ExtensionEnv& env, const ExtensionCall& call) {
      {
        std::lock_guard lock(mutex);
        unsettled.push_back(call.reply);
      }
      env.process.request_exit(0);
    }
    std::mutex mutex;
    std::vector<app::Reply> unsettled;
  };

  static Result<DownloadProgress> progress_of(const ExtensionCall& call) {
    auto channel = call.channel("onEvent");
    if (!channel) return fail(channel.error());
    return updater::channel_progress([channel = *channel](Json message) { channel.send(std::move(message)); });
  }

  static void settle(const ExtensionCall& call, const Result<void>& result) {
    if (result) {
      call.reply->resolve(nullptr);
    } else {
      call.reply->answer(fail(result.error()));
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<Extension> make_updater_extension() { return std::make_unique<UpdaterExtension>(); }

}  // namespace talvenor::shell

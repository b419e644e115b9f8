/*
 * Builds the application handle from the service settings, emitter and runtime, and resolves the
 * per-user folders under the build's identifier.
 */
#include "core/app_handle.hpp"

#include "platform/known_folders.hpp"
#include "talvenor/launcher_config.hpp"

namespace talvenor::app {

ServiceSettings ServiceSettings::from_build() {
  // The field order must match ServiceSettings: game, auth, publishable key, password reset.
  return {std::string(config::game_base_url), std::string(config::auth_base_url),
          std::string(config::auth_publishable_key), std::string(config::password_reset_url)};
}

App::App(ServiceSettings services, EventEmitter emitter, std::shared_ptr<TaskRuntime> runtime)
    : services_(std::move(services)), emitter_(std::move(emitter)), runtime_(std::move(runtime)) {}

App::~App() {
  // A handle built without a runtime skips the join.
  if (runtime_) runtime_->join();
}

void App::emit(std::string_view event, const Json& payload) const {
  // An empty emitter drops events without any error.
  if (emitter_) emitter_(event, payload);
}

Result<std::filesystem::path> App::app_config_dir() const {
  auto base = platform::roaming_app_data_dir();
  // Passes the base folder's error on unchanged.
  if (!base) return base;
  return *base / config::identifier;
}

Result<std::filesystem::path> App::app_local_data_dir() const {
  auto base = platform::local_app_data_dir();
  if (!base) return base;
  return *base / config::identifier;
}

}  // namespace talvenor::app

#pragma once

// The application handle that every command body receives: the managed state by type, the
// service settings of the build, the task runtime, the path resolver and the event emitter.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/state_registry.hpp"
#include "core/task_runtime.hpp"

namespace talvenor::app {

// Where the outside services are. Fixed by the build profile; the test driver may move them.
struct ServiceSettings {
  std::string game_base_url;
  std::string auth_base_url;
  std::string auth_publishable_key;
  std::string password_reset_url;

  static ServiceSettings from_build();
};

// Delivers an event to every listener of its name on the page.
using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

class App {
 public:
  App(ServiceSettings services, EventEmitter emitter, std::shared_ptr<TaskRuntime> runtime);
  // Joins the runtime first: its tasks reach the managed state, the emitter and the settings.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_.manage<T>(std::move(state));
  }
  template <class T>
  T& state() const {
    return states_.get<T>();
  }
  template <class T>
  bool has_state() const {
    return states_.has<T>();
  }

  const ServiceSettings& services() const { return services_; }
  TaskRuntime& runtime() const { return *runtime_; }
  void emit(std::string_view event, const Json& payload) const;

  // The user's roaming and local application-data folders joined with the application
  // identifier. Nothing is created; "unknown path" when the base folder cannot be resolved.
  Result<std::filesystem::path> app_config_dir() const;
  Result<std::filesystem::path> app_local_data_dir() const;

 private:
  ServiceSettings services_;
  EventEmitter emitter_;
  StateRegistry states_;
  std::shared_ptr<TaskRuntime> runtime_;
};

}  // namespace talvenor::app

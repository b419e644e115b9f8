#pragma once

// A launcher's application handle wired to the stand-in services, in a temporary home, with the
// managed state that start-up registers. No credential store answers here, so refresh tokens
// are sealed with the key file (the credential store has a suite of its own).

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>

#include "accounts/sessions.hpp"
#include "app/command_call.hpp"
#include "app/router.hpp"
#include "core/app_handle.hpp"
#include "core/auth_activity.hpp"
#include "core/config.hpp"
#include "core/install_activity.hpp"
#include "support/auth_service.hpp"
#include "support/game_service.hpp"
#include "support/temp_home.hpp"

namespace talvenor::testing {

struct Answer {
  bool ok;
  Json value;
};

class AccountTest : public ::testing::Test {
 protected:
  // With `credential_store` the session bus of the environment is used as it is.
  explicit AccountTest(bool credential_store = false)
      : credential_store_(credential_store),
        pilot_(game_.server(), auth_),
        app_(services(), {}, std::make_shared<app::TaskRuntime>(4)) {
    app_.manage(std::make_shared<accounts::Sessions>());
    app_.manage(std::make_shared<app::AuthActivity>());
    app_.manage(std::make_shared<app::InstallActivity>());
  }

  app::ServiceSettings services() {
    // No session bus: the credential store cannot answer.
    if (!credential_store_) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvenor-test-bus", 1);
    return {game_.base_url(), auth_.base_url(), stand_in_publishable_key, "https://talvenor.example/reset-password"};
  }

  // Sends one command through the launcher's router and waits for its one answer.
  std::future<Answer> send(std::string name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto reply = std::make_shared<app::Responder>([promise](bool ok, Json value) {
      promise->set_value({ok, std::move(value)});
    });
    if (!app::dispatch_command(app_, app::CommandCall{std::move(name), std::move(args), std::move(reply)})) {
      ADD_FAILURE() << "command not handled";
    }
    return future;
  }
  Answer call(std::string name, Json args = Json::object()) { return send(std::move(name), std::move(args)).get(); }

  app::Config config() {
    std::lock_guard lock(app::config_lock());
    return app::load_config(app_);
  }
  void save(const app::Config& config) {
    auto lock = app::lock_config_for_change(app_);
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(app::save_config(app_, config));
  }
  std::string config_file_text() { return read_file(home_.app_config_dir() / "config.json"); }

  std::optional<accounts::Session> session() {
    auto& sessions = app_.state<accounts::Sessions>();
    std::lock_guard lock(sessions.mutex);
    return sessions.current;
  }
  void set_session(accounts::Session session) {
    auto& sessions = app_.state<accounts::Sessions>();
    std::lock_guard lock(sessions.mutex);
    sessions.current = std::move(session);
  }

  // launcher-ipc's options for these services.
  std::vector<std::string> ipc_options() const {
    const auto& s = app_.services();
    return {"--auth-base-url",      s.auth_base_url,      "--game-base-url",   s.game_base_url,
            "--password-reset-url", s.password_reset_url, "--publishable-key", s.auth_publishable_key};
  }

  Answer sign_in(const std::string& email, const std::string& password, bool remember) {
    return call("sign_in", {{"email", email}, {"password", password}, {"remember", remember}});
  }

  bool credential_store_;
  TempHome home_;
  AuthService auth_;
  GameService game_;
  PilotRecords pilot_;
  app::App app_;
};

}  // namespace talvenor::testing

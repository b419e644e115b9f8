// Runs inside its own session bus with an unlocked keyring (see run_with_keyring.sh).

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "account_fixture.hpp"
#include "accounts/saved_tokens.hpp"
#include "platform/secrets.hpp"
#include "support/ipc_session.hpp"

namespace talvenor::testing {
namespace {

using std::chrono::steady_clock;

// The keyring daemon that owns the Secret Service name on this session bus.
pid_t secret_service_pid() {
  std::unique_ptr<FILE, int (*)(FILE*)> out(
      ::popen("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus "
              "-m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets",
              "r"),
      ::pclose);
  unsigned pid = 0;
  if (!out || std::fscanf(out.get(), " (uint32 %u,)", &pid) != 1) return 0;
  return static_cast<pid_t>(pid);
}

// A credential store that does not answer: the daemon stopped, as a hung or swapped-out
// service looks to its callers. It runs again when the object goes.
class FrozenStore {
 public:
  FrozenStore() : pid_(secret_service_pid()) {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~FrozenStore() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  FrozenStore(const FrozenStore&) = delete;
  FrozenStore& operator=(const FrozenStore&) = delete;
  bool frozen() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// Forgets the launcher's sign-in keys, as on a desktop where no launcher has run yet.
void clear_launcher_keys() {
  static const SecretSchema schema = {"com.talvenor.launcher.UserKey",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  while (secret_password_clear_sync(&schema, nullptr, nullptr, "application", "com.talvenor.launcher", "purpose",
                                    "refresh-token-seal", nullptr)) {
  }
}

// One call on a running launcher: its settled line and how long it took.
struct Timed {
  Json settled;
  steady_clock::duration took;
};
Timed timed_call(IpcSession& launcher, const Json& request) {
  const auto start = steady_clock::now();
  launcher.send(request);
  auto settled = launcher.settled(request["id"]);
  return {settled.value_or(Json()), steady_clock::now() - start};
}

TEST(CredentialStore, AddsSecretsBesideEachOtherOldestFirst) {
  const std::string application = "com.talvenor.launcher.test-" + std::to_string(::getpid());
  auto missing = platform::credential_store_lookup(application, "purpose");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
  ASSERT_TRUE(platform::credential_store_add(application, "purpose", "label", "first"));
  ASSERT_TRUE(platform::credential_store_add(application, "purpose", "label", "second"));
  EXPECT_EQ(*platform::credential_store_lookup(application, "purpose"), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(platform::credential_store_lookup(application, "another purpose")->empty());
}

class KeyringAccountTest : public AccountTest {
 protected:
  KeyringAccountTest() : AccountTest(true) {}
};

TEST_F(KeyringAccountTest, TheKeyLivesInTheCredentialStoreAcrossRestarts) {
  auth_.add_user("pilot@x.y", "password");
  const auto first = run_ipc(
      {R"({"id": 1, "cmd": "sign_in", "args": {"email": "pilot@x.y", "password": "password", "remember": true}})"},
      ipc_options());
  ASSERT_EQ(first.settled(1)["value"], "pilot@x.y") << first.settled(1);
  const std::string stored = *config().accounts.at(0).refresh_token;
  EXPECT_TRUE(stored.starts_with("sealed-v1:cs:")) << stored;
  EXPECT_EQ(config_file_text().find(auth_.issued_refresh_tokens().back()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.app_local_dir() / "sign-in.key"));

  const auto second = run_ipc(
      {R"({"id": 2, "cmd": "switch_account", "args": {"email": "pilot@x.y"}})", R"({"id": 3, "cmd": "auth_state"})"},
      ipc_options());
  EXPECT_EQ(second.settled(2)["value"], "pilot@x.y") << second.settled(2);
  EXPECT_EQ(second.settled(3)["value"]["email"], "pilot@x.y");
}

// Well below the store's own time limit (10 s), well above a launcher's answer under load.
constexpr auto prompt_answer = std::chrono::seconds(5);

// A launcher that has started and answers (a name it does not know; nothing else happens).
std::unique_ptr<IpcSession> started_launcher(const std::vector<std::string>& options) {
  auto launcher = std::make_unique<IpcSession>(options);
  timed_call(*launcher, {{"id", 0}, {"cmd", "no_such_command"}});
  return launcher;
}

TEST_F(KeyringAccountTest, AStoreThatDoesNotAnswerNeverHoldsTheAccountView) {
  for (const char* email : {"a@x.y", "b@x.y", "c@x.y"}) auth_.add_user(email, "password");
  {
    // One after another, so that the last one is the active account (calls sent together reach
    // the account lock in the order their tasks do).
    IpcSession signing_in(ipc_options());
    int id = 0;
    for (const char* email : {"a@x.y", "b@x.y", "c@x.y"}) {
      const auto signed_in =
          timed_call(signing_in, {{"id", ++id},
                                  {"cmd", "sign_in"},
                                  {"args", {{"email", email}, {"password", "password"}, {"remember", true}}}});
      ASSERT_EQ(signed_in.settled["value"], email) << signed_in.settled;
    }
  }
  // A token an older launcher wrote in the clear: the next save of the roster seals it.
  app::Config roster = config();
  roster.accounts.push_back({"old@x.y", true, "clear-token"});
  save(roster);

  FrozenStore store;
  ASSERT_TRUE(store.frozen());
  auto started = started_launcher(ipc_options());
  IpcSession& launcher = *started;
  const auto view = timed_call(launcher, {{"id", 1}, {"cmd", "auth_state"}});
  EXPECT_LT(view.took, prompt_answer);
  EXPECT_EQ(to_compact(view.settled["value"]["email"]), R"("c@x.y")");
  for (const auto& summary : view.settled["value"]["accounts"]) EXPECT_TRUE(summary["ready"]) << summary;

  // A save that seals the clear token waits for the store; the view must not wait for it.
  launcher.send({{"id", 2}, {"cmd", "remove_account"}, {"args", {{"email", "nobody@x.y"}}}});
  const auto beside = timed_call(launcher, {{"id", 3}, {"cmd", "auth_state"}});
  EXPECT_LT(beside.took, prompt_answer);
  EXPECT_EQ(to_compact(beside.settled["value"]["email"]), R"("c@x.y")");
  EXPECT_EQ(launcher.settled(2).value_or(Json())["value"], nullptr);
  EXPECT_TRUE(config().accounts.at(3).refresh_token->starts_with("sealed-v1:kf:"));

  // A launcher that found the store silent once does not wait for it again to open a token.
  auto started_later = started_launcher(ipc_options());
  IpcSession& later = *started_later;
  const auto first = timed_call(later, {{"id", 1}, {"cmd", "switch_account"}, {"args", {{"email", "a@x.y"}}}});
  EXPECT_EQ(first.settled["error"], "password_required") << first.settled;
  const auto second = timed_call(later, {{"id", 2}, {"cmd", "switch_account"}, {"args", {{"email", "b@x.y"}}}});
  EXPECT_EQ(second.settled["error"], "password_required") << second.settled;
  EXPECT_LT(second.took, prompt_answer);
  // The key file still works meanwhile.
  const auto old = timed_call(later, {{"id", 3}, {"cmd", "switch_account"}, {"args", {{"email", "old@x.y"}}}});
  EXPECT_LT(old.took, prompt_answer);
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").back().body, R"({"refresh_token":"clear-token"})");
}

// Launchers started together on a desktop whose store holds no key yet each create one; every
// token they seal must open afterwards.
TEST_F(KeyringAccountTest, LaunchersCreatingTheFirstKeyAtOnceLoseNoToken) {
  constexpr int launchers = 4;
  constexpr int rounds = 4;
  for (int i = 0; i < launchers; ++i) auth_.add_user("l" + std::to_string(i) + "@x.y", "password");
  const std::string own_config = std::getenv("XDG_CONFIG_HOME");
  const auto config_home = [&](int round, int i) {
    return (home_.root() / ("r" + std::to_string(round) + "-" + std::to_string(i))).string();
  };
  for (int round = 0; round < rounds; ++round) {
    clear_launcher_keys();
    std::vector<std::unique_ptr<IpcSession>> running;
    for (int i = 0; i < launchers; ++i) {
      setenv("XDG_CONFIG_HOME", config_home(round, i).c_str(), 1);
      running.push_back(std::make_unique<IpcSession>(ipc_options()));
    }
    setenv("XDG_CONFIG_HOME", own_config.c_str(), 1);
    for (auto& launcher : running) timed_call(*launcher, {{"id", 1}, {"cmd", "auth_state"}});
    for (int i = 0; i < launchers; ++i) {
      running[i]->send(
          {{"id", 2},
           {"cmd", "sign_in"},
           {"args", {{"email", "l" + std::to_string(i) + "@x.y"}, {"password", "password"}, {"remember", true}}}});
    }
    for (auto& launcher : running) ASSERT_TRUE(launcher->settled(2).value_or(Json())["value"].is_string());
    // Last first: a later driver holds the input pipes of the earlier ones.
    while (!running.empty()) running.pop_back();
    for (int i = 0; i < launchers; ++i) {
      setenv("XDG_CONFIG_HOME", config_home(round, i).c_str(), 1);
      const std::string email = "l" + std::to_string(i) + "@x.y";
      const auto restarted =
          run_ipc({Json{{"id", 1}, {"cmd", "switch_account"}, {"args", {{"email", email}}}}.dump()}, ipc_options());
      EXPECT_EQ(restarted.settled(1)["value"], email) << "round " << round;
    }
    setenv("XDG_CONFIG_HOME", own_config.c_str(), 1);
  }
}

// Runs where the Secret Service has no default keyring (see run_with_keyring.sh).
class NoDefaultKeyringTest : public KeyringAccountTest {
 protected:
  // Records every call to the Secret Service on the session bus while it lives: a request to
  // create a keyring, and any prompt shown for one.
  class CreationWatch {
   public:
    explicit CreationWatch(std::filesystem::path log) : log_(std::move(log)) {
      const std::string command =
          "dbus-monitor --session \"type='method_call',interface='org.freedesktop.Secret.Service'\" "
          "\"type='method_call',interface='org.freedesktop.Secret.Prompt'\" > '" +
          log_.string() + "' 2>&1 & echo $!";
      std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
      if (!out || std::fscanf(out.get(), "%d", &pid_) != 1) pid_ = 0;
      // The monitor says it is listening (its name on the bus) before it reports anything.
      const auto until = steady_clock::now() + std::chrono::seconds(10);
      while (read_file(log_).find("NameAcquired") == std::string::npos && steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ~CreationWatch() {
      if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;
    std::string calls() const { return read_file(log_); }

   private:
    std::filesystem::path log_;
    pid_t pid_ = 0;
  };
};

// Asking the store to create a default keyring makes it show "Choose password for new keyring"
// in front of the launcher; the key file serves instead.
TEST_F(NoDefaultKeyringTest, TheKeyFileServesAndNoKeyringIsCreated) {
  auth_.add_user("pilot@x.y", "password");
  CreationWatch watch(home_.root() / "bus.log");
  ASSERT_NE(watch.calls().find("NameAcquired"), std::string::npos) << watch.calls();
  const auto signed_in = run_ipc(
      {R"({"id": 1, "cmd": "sign_in", "args": {"email": "pilot@x.y", "password": "password", "remember": true}})"},
      ipc_options());
  EXPECT_EQ(signed_in.settled(1)["value"], "pilot@x.y") << signed_in.settled(1);
  EXPECT_TRUE(config().accounts.at(0).refresh_token->starts_with("sealed-v1:kf:"));
  // What a player would see: no keyring is asked for and no prompt shows (not how long the
  // sign-in took, which a busy machine stretches).
  EXPECT_EQ(watch.calls().find("CreateCollection"), std::string::npos) << watch.calls();
  EXPECT_EQ(watch.calls().find("interface=org.freedesktop.Secret.Prompt"), std::string::npos) << watch.calls();
}

}  // namespace
}  // namespace talvenor::testing

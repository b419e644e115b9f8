// Runs inside its own session bus with an unlocked keyring (see run_with_keyring.sh).

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "account_fixture.hpp"
#include "accounts/saved_tokens.hpp"
#include "platform/seal.hpp"
#include "platform/secrets.hpp"
#include "support/ipc_session.hpp"

namespace talvenor::testing {
namespace {

// The keyring daemon that owns the Secret Service name on this session bus.
pid_t secret_service_pid() {
  std::unique_ptr<FILE, int (*)(FILE*)> out(
      ::popen("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus "
              "-m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null",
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

// Records the method calls on the session bus that match any of `rules` while it lives.
class BusWatch {
 public:
  BusWatch(std::filesystem::path log, std::initializer_list<std::string> rules) : log_(std::move(log)) {
    std::string command = "dbus-monitor --session";
    for (const auto& rule : rules) command += " \"type='method_call'," + rule + "\"";
    command += " > '" + log_.string() + "' 2>&1 & echo $!";
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    if (!out || std::fscanf(out.get(), "%d", &pid_) != 1) pid_ = 0;
    // The monitor says it is listening (its name on the bus) before it reports anything.
    while (pid_ > 0 && read_file(log_).find("NameAcquired") == std::string::npos && ::kill(pid_, 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~BusWatch() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;
  std::string calls() const { return read_file(log_); }
  // Whether it has seen a method call sent after `moment` (the monitor stamps each with the
  // wall clock).
  bool call_after(std::chrono::system_clock::time_point moment) const {
    const std::string text = calls();
    const std::string mark = "method call time=";
    const double after = std::chrono::duration<double>(moment.time_since_epoch()).count();
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      if (std::strtod(text.c_str() + at + mark.size(), nullptr) > after) return true;
    }
    return false;
  }

  // How many calls it has seen (of `member`, or to the Secret Service's objects), once every call made before this one
  // has reached it: a call of the bus's own (which the monitor must also watch, as "member='GetId'") goes after them.
  int settled_count(const std::string& member) {
    ++sentinels_;
    std::system(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetId > /dev/null 2>&1");
    while (count("GetId") < sentinels_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count(member);
  }
  // How many calls of this method it has seen.
  int count(const std::string& member) const {
    const std::string text = calls();
    const std::string mark = member.empty() ? " path=/org/freedesktop/secrets" : "member=" + member + "\n";
    int found = 0;
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++found;
    return found;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = 0;
  int sentinels_ = 0;
};

// One call to the store by its well-known name (a proxy of the test's own could still name a
// daemon that a test ended); null when it fails, which fails the test.
GVariant* store_call(const char* path, const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  // Held for the whole run: a session opened with the store lasts as long as the connection.
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    ADD_FAILURE() << "no session bus";
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  EXPECT_NE(reply, nullptr) << method << ": " << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return reply;
}

constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";

std::string default_collection() {
  GVariant* alias = store_call(service_path, service_interface, "ReadAlias", g_variant_new("(s)", "default"));
  if (alias == nullptr) return {};
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  std::string collection = path;
  g_variant_unref(alias);
  return collection;
}

// Locks the default keyring, as a desktop does on a screen lock or at a log-in that did not
// open it.
void lock_default_keyring() {
  const std::string collection = default_collection();
  ASSERT_NE(collection, "");
  const gchar* paths[] = {collection.c_str()};
  GVariant* locked =
      store_call(service_path, service_interface, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
  if (locked != nullptr) g_variant_unref(locked);
}

// Unlocks the default keyring with its password (see run_with_keyring.sh), as the player does in
// the desktop's keyring manager while the launcher runs.
void unlock_default_keyring() {
  const std::string collection = default_collection();
  ASSERT_NE(collection, "");
  // The password travels in the clear: a "plain" session encodes nothing.
  GVariant* opened = store_call(service_path, service_interface, "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (opened == nullptr) return;
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "pw", 2, 1), "text/plain");
  GVariant* unlocked =
      store_call(service_path, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                 g_variant_new("(o@(oayays))", collection.c_str(), secret));
  if (unlocked != nullptr) g_variant_unref(unlocked);
  g_variant_unref(output);
  g_variant_unref(opened);
}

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

// One call on a running launcher: its settled line.
struct Timed {
  Json settled;
};
Timed timed_call(IpcSession& launcher, const Json& request) {
  launcher.send(request);
  auto settled = launcher.settled(request["id"], nullptr, std::chrono::minutes(2));
  return {settled.value_or(Json())};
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

  // Signs pilot@x.y in with "Remember me" in a launcher of its own; gives the stored token,
  // which must be sealed with the credential store's key.
  std::string remembered_pilot() {
    auth_.add_user("pilot@x.y", "password");
    const auto signed_in = run_ipc(
        {R"({"id": 1, "cmd": "sign_in", "args": {"email": "pilot@x.y", "password": "password", "remember": true}})"},
        ipc_options());
    EXPECT_EQ(signed_in.settled(1)["value"], "pilot@x.y") << signed_in.settled(1);
    std::string stored = config().accounts.at(0).refresh_token.value_or("");
    EXPECT_TRUE(stored.starts_with("sealed-v1:cs:")) << stored;
    return stored;
  }
};

TEST_F(KeyringAccountTest, TheKeyLivesInTheCredentialStoreAcrossRestarts) {
  remembered_pilot();
  EXPECT_EQ(config_file_text().find(auth_.issued_refresh_tokens().back()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.app_local_dir() / "sign-in.key"));

  const auto second = run_ipc(
      {R"({"id": 2, "cmd": "switch_account", "args": {"email": "pilot@x.y"}})", R"({"id": 3, "cmd": "auth_state"})"},
      ipc_options());
  EXPECT_EQ(second.settled(2)["value"], "pilot@x.y") << second.settled(2);
  EXPECT_EQ(second.settled(3)["value"]["email"], "pilot@x.y");
}

// A launcher that has started and answers (a name it does not know; nothing else happens).
std::unique_ptr<IpcSession> started_launcher(const std::vector<std::string>& options) {
  auto launcher = std::make_unique<IpcSession>(options);
  timed_call(*launcher, {{"id", 0}, {"cmd", "no_such_command"}});
  return launcher;
}

// What the page sends once it is open: auth_state, and when that names someone, the
// pilot-record request; a failure of it that speaks of an expired session ("session_expired",
// "expired", "sign in" or "Enter the password", in any letter case) makes the page send
// sign_out. Gives the pilot-record request's settled line (null when nobody was signed in).
Json what_the_page_sends(IpcSession& launcher, int& id) {
  const auto view = timed_call(launcher, {{"id", ++id}, {"cmd", "auth_state"}});
  if (view.settled["value"]["email"].is_null()) return nullptr;
  const auto record = timed_call(launcher, {{"id", ++id}, {"cmd", "get_pilot_record"}});
  if (record.settled.contains("error")) {
    std::string text = record.settled["error"].get<std::string>();
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* mark : {"session_expired", "expired", "sign in", "enter the password"}) {
      if (text.find(mark) != std::string::npos) {
        timed_call(launcher, {{"id", ++id}, {"cmd", "sign_out"}});
        break;
      }
    }
  }
  return record.settled;
}

// A sign-in with "Remember me" on a running launcher (the password is "password"); gives its
// settled line.
Json sign_in_remembered(IpcSession& launcher, int& id, const std::string& email) {
  return timed_call(launcher, {{"id", ++id},
                               {"cmd", "sign_in"},
                               {"args", {{"email", email}, {"password", "password"}, {"remember", true}}}})
      .settled;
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
  const std::string token_of_c = auth_.issued_refresh_tokens().back();
  // A token an older launcher wrote in the clear: the next save of the roster seals it.
  app::Config roster = config();
  roster.accounts.push_back({"old@x.y", true, "clear-token"});
  save(roster);
  const std::string sealed_c = *roster.accounts.at(2).refresh_token;
  ASSERT_TRUE(sealed_c.starts_with("sealed-v1:cs:")) << sealed_c;

  {
    FrozenStore store;
    ASSERT_TRUE(store.frozen());
    auto started = started_launcher(ipc_options());
    IpcSession& launcher = *started;
    // Every call the launchers make to the store, which keeps them unanswered.
    BusWatch store_calls(home_.root() / "store.log", {"path_namespace='/org/freedesktop/secrets'", "member='GetId'"});
    int before = store_calls.settled_count("");
    const auto view = timed_call(launcher, {{"id", 1}, {"cmd", "auth_state"}});
    EXPECT_EQ(store_calls.settled_count(""), before) << store_calls.calls();
    EXPECT_EQ(to_compact(view.settled["value"]["email"]), R"("c@x.y")");
    for (const auto& summary : view.settled["value"]["accounts"]) EXPECT_TRUE(summary["ready"]) << summary;

    // A save that seals the clear token waits for the store (until the store's own time
    // limit); the view sent meanwhile answers first.
    before = store_calls.settled_count("");
    launcher.send({{"id", 2}, {"cmd", "remove_account"}, {"args", {{"email", "nobody@x.y"}}}});
    while (store_calls.settled_count("") == before) {
    }
    before = store_calls.settled_count("");
    launcher.send({{"id", 3}, {"cmd", "auth_state"}});
    std::vector<Json> before_the_view;
    const auto beside = launcher.settled(3, &before_the_view, std::chrono::minutes(2)).value_or(Json());
    EXPECT_EQ(store_calls.settled_count(""), before) << store_calls.calls();
    for (const auto& line : before_the_view) EXPECT_NE(line.value("id", Json()), 2) << line;
    EXPECT_EQ(to_compact(beside["value"]["email"]), R"("c@x.y")");
    EXPECT_EQ(launcher.settled(2, nullptr, std::chrono::minutes(2)).value_or(Json())["value"], nullptr);
    EXPECT_TRUE(config().accounts.at(3).refresh_token->starts_with("sealed-v1:kf:"));

    // The page asks for the pilot record of the account the view named: the store's silence
    // is no expired session, so the page keeps the player signed in and the token stays.
    const std::size_t grants = auth_.requests_to("/auth/v1/token").size();
    int id = 3;
    EXPECT_EQ(what_the_page_sends(launcher, id)["error"],
              "The system keyring did not answer. Unlock it and try again.");
    EXPECT_EQ(config().accounts.at(2).refresh_token, sealed_c);
    EXPECT_EQ(auth_.requests_to("/auth/v1/token").size(), grants);

    // A launcher that found the store silent once does not wait for it again to open a token.
    auto started_later = started_launcher(ipc_options());
    IpcSession& later = *started_later;
    const auto first = timed_call(later, {{"id", 1}, {"cmd", "switch_account"}, {"args", {{"email", "a@x.y"}}}});
    EXPECT_EQ(first.settled["error"], "The system keyring did not answer. Unlock it and try again.") << first.settled;
    before = store_calls.settled_count("");
    const auto second = timed_call(later, {{"id", 2}, {"cmd", "switch_account"}, {"args", {{"email", "b@x.y"}}}});
    EXPECT_EQ(second.settled["error"], "The system keyring did not answer. Unlock it and try again.") << second.settled;
    EXPECT_EQ(store_calls.settled_count(""), before) << store_calls.calls();
    // The key file still works meanwhile, without the store.
    const auto old = timed_call(later, {{"id", 3}, {"cmd", "switch_account"}, {"args", {{"email", "old@x.y"}}}});
    EXPECT_EQ(store_calls.settled_count(""), before) << store_calls.calls();
    EXPECT_EQ(auth_.requests_to("/auth/v1/token").back().body, R"({"refresh_token":"clear-token"})");
  }

  // Once the store answers again, every saved token opens: the player picks the accounts
  // again (c last, as before), and the next start signs c in with its token.
  {
    IpcSession answered(ipc_options());
    int id = 0;
    for (const char* email : {"a@x.y", "b@x.y", "c@x.y"}) {
      EXPECT_EQ(timed_call(answered, {{"id", ++id}, {"cmd", "switch_account"}, {"args", {{"email", email}}}})
                    .settled["value"],
                email);
    }
    EXPECT_EQ(auth_.requests_to("/auth/v1/token").back().body, R"({"refresh_token":")" + token_of_c + R"("})");
  }
  IpcSession restarted(ipc_options());
  int id = 0;
  const Json record = what_the_page_sends(restarted, id);
  EXPECT_TRUE(record["value"].is_object()) << record;
  EXPECT_EQ(to_compact(timed_call(restarted, {{"id", ++id}, {"cmd", "auth_state"}}).settled["value"]["email"]),
            R"("c@x.y")");
  EXPECT_TRUE(config().accounts.at(2).refresh_token->starts_with("sealed-v1:cs:"));
}

// Waits for `condition`; false when it did not come true within a limit meant only to end a
// test that would otherwise hang.
template <typename Condition>
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The service spends a refresh token as it answers with the next one, and a sign-in it answered
// is one the player made. Either is saved before the launcher waits for the store again: a
// launcher killed from then on (its window closed while the store does not answer, and the
// grace at the end over) finds the account signed in at the next start. The kill comes at the
// first of the save and a call to the store after the service answered.
TEST_F(KeyringAccountTest, WhatTheServiceIssuedIsSavedBeforeAnyWaitForAFrozenStore) {
  struct Case {
    const char* name;
    const char* email;
    bool refresh;  // else a sign-in with "Remember me"
  };
  for (const Case& c :
       {Case{"a refresh of a token the key file seals", "kept@x.y", true}, Case{"a sign-in", "new@x.y", false}}) {
    SCOPED_TRACE(c.name);
    auth_.add_user(c.email, "password");
    const Json sign_in = {
        {"id", 1}, {"cmd", "sign_in"}, {"args", {{"email", c.email}, {"password", "password"}, {"remember", true}}}};
    if (c.refresh) {
      // Saved where no store ran, as every remembered sign-in is while the store is silent.
      IpcSession without_store(ipc_options(), {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/talvenor-test-bus"});
      without_store.send(sign_in);
      ASSERT_EQ(without_store.settled(1).value_or(Json())["value"], c.email);
    }
    const std::string before = config_file_text();
    if (c.refresh) {
      ASSERT_NE(before.find("sealed-v1:kf:"), std::string::npos) << before;
    }
    {
      BusWatch store(home_.root() / "store-calls.log",
                     {"interface='org.freedesktop.Secret.Service'", "interface='org.freedesktop.Secret.Collection'",
                      "interface='org.freedesktop.Secret.Item'", "interface='org.freedesktop.DBus.Properties'"});
      FrozenStore frozen;
      ASSERT_TRUE(frozen.frozen());
      auto launcher = started_launcher(ipc_options());
      const std::size_t grants = auth_.requests_to("/auth/v1/token").size();
      launcher->send(c.refresh ? Json{{"id", 1}, {"cmd", "get_pilot_record"}} : sign_in);
      ASSERT_TRUE(eventually([&] { return auth_.requests_to("/auth/v1/token").size() > grants; }));
      const auto answered = auth_.requests_to("/auth/v1/token").at(grants).arrived;
      ASSERT_TRUE(eventually([&] { return config_file_text() != before || store.call_after(answered); }));
      ::kill(launcher->pid(), SIGKILL);
      EXPECT_EQ(launcher->wait_exit(), 128 + SIGKILL);
    }
    IpcSession restarted(ipc_options());
    int id = 0;
    const Json record = what_the_page_sends(restarted, id);
    ASSERT_TRUE(record.is_object()) << "nobody is signed in at the next start";
    EXPECT_TRUE(record["value"].is_object()) << record;
    EXPECT_EQ(timed_call(restarted, {{"id", ++id}, {"cmd", "auth_state"}}).settled["value"]["email"], c.email);
  }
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

// A key of the wrong length that sorts first in the store (another program's, or a damaged
// item) is skipped: the launcher makes a key that works, seals with it, and the token opens in
// the next launcher.
TEST_F(KeyringAccountTest, AStoreKeyOfTheWrongLengthThatSortsFirstIsSkipped) {
  clear_launcher_keys();
  const std::string short_key = platform::to_base64(std::string(16, 'k'));
  ASSERT_TRUE(platform::credential_store_add("com.talvenor.launcher", "refresh-token-seal",
                                             "Talvenor Launcher sign-in key", short_key));
  // The store orders its items by the second they were made in: the launcher's comes later.
  const std::time_t added = std::time(nullptr);
  while (std::time(nullptr) <= added) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  remembered_pilot();
  const auto stored = platform::credential_store_lookup("com.talvenor.launcher", "refresh-token-seal");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(stored->front(), short_key);
  const auto restarted =
      run_ipc({R"({"id": 1, "cmd": "switch_account", "args": {"email": "pilot@x.y"}})"}, ipc_options());
  EXPECT_EQ(restarted.settled(1)["value"], "pilot@x.y") << restarted.settled(1);
}

// Runs in a keyring of its own, which it locks (see the CTest entries).
class LockedKeyringTest : public KeyringAccountTest {};

// A locked keyring asks the player to unlock it. A prompt that is dismissed (or refused, or
// left unanswered) leaves the token as it was, and the launcher asks no more during that start.
// The keyring is locked by the desktop first, then loaded locked by a store that started again
// (which then shows none of its items until it is unlocked).
TEST_F(LockedKeyringTest, ADismissedUnlockKeepsTheTokenAndIsNotAskedAgain) {
  auth_.add_user("other@x.y", "password");
  const std::string sealed = remembered_pilot();
  ASSERT_FALSE(HasFailure());
  lock_default_keyring();

  BusWatch prompts(home_.root() / "prompts.log", {"interface='org.freedesktop.Secret.Prompt'"});
  for (int start = 1; start <= 3; ++start) {
    if (start == 3) {
      const pid_t store = secret_service_pid();
      ASSERT_GT(store, 0);
      ::kill(store, SIGKILL);
      while (secret_service_pid() == store) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    IpcSession launcher(ipc_options());
    int id = 0;
    EXPECT_EQ(what_the_page_sends(launcher, id)["error"], "The system keyring did not answer. Unlock it and try again.")
        << "start " << start;
    // Again on the window's focus, a choice in the account menu, a sign-in with "Remember me".
    EXPECT_EQ(timed_call(launcher, {{"id", ++id}, {"cmd", "get_pilot_record"}}).settled["error"],
              "The system keyring did not answer. Unlock it and try again.");
    EXPECT_EQ(timed_call(launcher, {{"id", ++id}, {"cmd", "switch_account"}, {"args", {{"email", "pilot@x.y"}}}})
                  .settled["error"],
              "The system keyring did not answer. Unlock it and try again.");
    const Json other = sign_in_remembered(launcher, id, "other@x.y");
    EXPECT_EQ(other["value"], "other@x.y") << other;
    EXPECT_TRUE(config().accounts.at(1).refresh_token->starts_with("sealed-v1:kf:"));
    EXPECT_EQ(config().accounts.at(0).refresh_token, sealed) << "start " << start;
    EXPECT_EQ(prompts.count("Prompt"), start) << prompts.calls();
    // Back to the remembered account for the next start.
    app::Config roster = config();
    roster.active_email = "pilot@x.y";
    save(roster);
  }
}

// The player dismissed the unlock prompt at start, then unlocks the keyring in the desktop's
// keyring manager: the next request uses it, and no second prompt shows.
TEST_F(LockedKeyringTest, AnUnlockAfterADismissedPromptServesTheNextRequest) {
  unlock_default_keyring();
  auth_.add_user("other@x.y", "password");
  remembered_pilot();
  ASSERT_FALSE(HasFailure());
  lock_default_keyring();

  BusWatch prompts(home_.root() / "prompts.log", {"interface='org.freedesktop.Secret.Prompt'"});
  IpcSession launcher(ipc_options());
  int id = 0;
  EXPECT_EQ(what_the_page_sends(launcher, id)["error"], "The system keyring did not answer. Unlock it and try again.");
  EXPECT_EQ(timed_call(launcher, {{"id", ++id}, {"cmd", "switch_account"}, {"args", {{"email", "pilot@x.y"}}}})
                .settled["error"],
            "The system keyring did not answer. Unlock it and try again.");
  unlock_default_keyring();
  const auto switched =
      timed_call(launcher, {{"id", ++id}, {"cmd", "switch_account"}, {"args", {{"email", "pilot@x.y"}}}});
  EXPECT_EQ(switched.settled["value"], "pilot@x.y") << switched.settled;
  const auto record = timed_call(launcher, {{"id", ++id}, {"cmd", "get_pilot_record"}});
  EXPECT_TRUE(record.settled["value"].is_object()) << record.settled;
  // A sign-in now seals with the keyring's key, not the key file's.
  const Json other = sign_in_remembered(launcher, id, "other@x.y");
  EXPECT_EQ(other["value"], "other@x.y") << other;
  EXPECT_TRUE(config().accounts.at(1).refresh_token->starts_with("sealed-v1:cs:"));
  EXPECT_EQ(prompts.count("Prompt"), 1) << prompts.calls();
}

// The keyring's daemon ends and the bus starts it again (a desktop that restarts it, a crash):
// the launcher that already spoke with the one that ended reaches the new one, as the window
// does, rather than answering that no keyring runs until it ends.
TEST_F(LockedKeyringTest, ARestartedKeyringServesTheLauncherThatRuns) {
  unlock_default_keyring();
  remembered_pilot();
  ASSERT_FALSE(HasFailure());
  lock_default_keyring();
  pilot_.set_record("pilot@x.y", R"({"callsign": "Kestrel", "simSeconds": 90, "qualified": true})");

  IpcSession launcher(ipc_options());
  EXPECT_EQ(timed_call(launcher, {{"id", 1}, {"cmd", "get_pilot_record"}}).settled["error"],
            "The system keyring did not answer. Unlock it and try again.");
  const pid_t ended = secret_service_pid();
  ASSERT_GT(ended, 0);
  ::kill(ended, SIGKILL);
  while (secret_service_pid() == ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The bus starts the daemon again for this call; the player then opens the keyring.
  unlock_default_keyring();
  ASSERT_GT(secret_service_pid(), 0);
  ASSERT_NE(secret_service_pid(), ended);

  const Json record = timed_call(launcher, {{"id", 2}, {"cmd", "get_pilot_record"}}).settled;
  EXPECT_EQ(record.value("value", Json()),
            Json::parse(R"({"callsign":"Kestrel","simSeconds":90,"qualified":true,"url":null})"))
      << record;
}

// The keyring locks again (a screen lock, say) after this launcher has read its keys, and a
// token sealed with a key that another launcher added since sends it to the store once more:
// the store shows its items but withholds their secrets. The token is kept and the word is the
// keyring's, not one that asks for the password as for a token that will never open.
TEST_F(LockedKeyringTest, AKeyringLockedAgainAfterItsKeysWereReadKeepsTheToken) {
  unlock_default_keyring();
  remembered_pilot();
  ASSERT_FALSE(HasFailure());
  IpcSession launcher(ipc_options());
  int id = 0;
  const auto switched =
      timed_call(launcher, {{"id", ++id}, {"cmd", "switch_account"}, {"args", {{"email", "pilot@x.y"}}}});
  ASSERT_EQ(switched.settled["value"], "pilot@x.y") << switched.settled;

  const std::string newer = platform::random_seal_key();
  ASSERT_TRUE(platform::credential_store_add("com.talvenor.launcher", "refresh-token-seal",
                                             "Talvenor Launcher sign-in key", platform::to_base64(newer)));
  const std::string sealed = "sealed-v1:cs:" + *platform::seal_text(newer, "token-of-other");
  app::Config roster = config();
  roster.accounts.push_back({"other@x.y", true, sealed});
  save(roster);
  lock_default_keyring();

  const auto other =
      timed_call(launcher, {{"id", ++id}, {"cmd", "switch_account"}, {"args", {{"email", "other@x.y"}}}});
  EXPECT_EQ(other.settled["error"], "The system keyring did not answer. Unlock it and try again.") << other.settled;
  EXPECT_EQ(config().accounts.at(1).refresh_token, sealed);
}

// Runs where the Secret Service has no default keyring (see run_with_keyring.sh).
class NoDefaultKeyringTest : public KeyringAccountTest {};

// Asking the store to create a default keyring makes it show "Choose password for new keyring"
// in front of the launcher; the key file serves instead.
TEST_F(NoDefaultKeyringTest, TheKeyFileServesAndNoKeyringIsCreated) {
  auth_.add_user("pilot@x.y", "password");
  BusWatch watch(home_.root() / "bus.log",
                 {"interface='org.freedesktop.Secret.Service'", "interface='org.freedesktop.Secret.Prompt'"});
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

// Runs on a session bus with no Secret Service, which cannot start one (see run_with_keyring.sh).
class NoStoreTest : public KeyringAccountTest {};

// A token the keyring's key sealed (on a desktop whose keyring ran then) cannot open where no
// keyring runs at all, and there is nothing to unlock: the word says what to do instead, and it
// is not one the page takes for an expired session. A new sign-in goes on with the key file.
TEST_F(NoStoreTest, NothingToUnlockIsSaidSoAndTheTokenKept) {
  auth_.add_user("pilot@x.y", "password");
  auth_.add_user("other@x.y", "password");
  const auto signed_in = run_ipc(
      {R"({"id": 1, "cmd": "sign_in", "args": {"email": "pilot@x.y", "password": "password", "remember": true}})"},
      ipc_options());
  ASSERT_EQ(signed_in.settled(1)["value"], "pilot@x.y") << signed_in.settled(1);
  ASSERT_TRUE(config().accounts.at(0).refresh_token->starts_with("sealed-v1:kf:"));
  app::Config roster = config();
  const std::string sealed = "sealed-v1:cs:" + *platform::seal_text(platform::random_seal_key(), "token");
  roster.accounts.at(0).refresh_token = sealed;
  save(roster);

  IpcSession launcher(ipc_options());
  int id = 0;
  const std::string absent =
      "No system keyring is running on this computer. Start your desktop's keyring and try again.";
  EXPECT_EQ(what_the_page_sends(launcher, id)["error"], absent);
  EXPECT_EQ(timed_call(launcher, {{"id", ++id}, {"cmd", "switch_account"}, {"args", {{"email", "pilot@x.y"}}}})
                .settled["error"],
            absent);
  EXPECT_EQ(config().accounts.at(0).refresh_token, sealed);
  const Json other = sign_in_remembered(launcher, id, "other@x.y");
  EXPECT_EQ(other["value"], "other@x.y") << other;
  EXPECT_TRUE(config().accounts.at(1).refresh_token->starts_with("sealed-v1:kf:"));
}

}  // namespace
}  // namespace talvenor::testing

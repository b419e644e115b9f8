#include "shell/common/shell_core.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/http.hpp"
#include "support/loopback_server.hpp"

namespace talvenor::shell {
namespace {

// Records everything the shell sends to the page, in order.
class RecordingPage final : public PageLink, public ProcessControl {
 public:
  struct Sent {
    std::string kind;  // "settle", "event" or "channel"
    std::uint64_t id;
    bool ok;
    Json value;
  };

  void settle(std::uint64_t call_id, bool ok, Json value) override { add({"settle", call_id, ok, std::move(value)}); }
  void deliver_event(std::uint64_t handler_id, Json event) override {
    add({"event", handler_id, true, std::move(event)});
  }
  void deliver_channel(std::uint64_t channel_id, Json message) override {
    add({"channel", channel_id, true, std::move(message)});
  }
  void request_exit(int code) override { exit_code = code; }
  void request_restart() override { restarted = true; }

  // Waits until `count` messages have been sent and answers them.
  std::vector<Sent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return sent_.size() >= count; });
    return sent_;
  }

  std::optional<int> exit_code;
  bool restarted = false;

 private:
  void add(Sent sent) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(sent));
    arrived_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Sent> sent_;
};

// A test extension that sends channel messages from a worker thread before it answers.
class CountingExtension final : public Extension {
 public:
  std::string_view name() const override { return "updater"; }
  void add_commands(ExtensionCommands& commands) override {
    commands.add("updater", "download", app::Runs::as_task, [](const ExtensionEnv&, const ExtensionCall& call) {
      auto channel = call.channel("onEvent");
      if (!channel) return call.reply->answer(fail(channel.error()));
      for (int i = 0; i < 50; ++i) channel->send(Json(i));
      call.reply->resolve(Json("done"));
    });
    commands.add("updater", "check", app::Runs::inline_on_caller,
                 [](const ExtensionEnv& env, const ExtensionCall& call) {
                   call.reply->resolve(env.context.config.plugins.at("updater").at("endpoints"));
                 });
    // Drops its reply: the call must still settle once.
    commands.add("updater", "install", app::Runs::as_task, [](const ExtensionEnv&, const ExtensionCall&) {});
  }
};

class ShellCoreTest : public ::testing::Test {
 protected:
  ShellCoreTest() : core_(page_, page_) {
    core_.add_extension(make_process_extension());
    core_.add_extension(std::make_unique<CountingExtension>());
    core_.set_command_handler([](app::App&, const app::CommandCall& call) {
      if (call.name != "auth_state") return false;
      call.reply->resolve(Json::parse(R"({"email":null})"));
      return true;
    });
    auto context = app::build_app_context(app::embedded_asset_table());
    EXPECT_TRUE(context);
    core_.start(std::move(*context));
  }

  // One call from the launcher's own page in the window main.
  void call(std::uint64_t id, std::string command, Json args = Json::object(),
            const app::CallOrigin& origin = {"main", "main", true}) {
    core_.call(origin, id, std::move(command), std::move(args));
  }

  RecordingPage page_;
  ShellCore core_;
};

TEST_F(ShellCoreTest, RoutesAndRefusesCalls) {
  struct Case {
    const char* command;
    app::CallOrigin origin;
    bool ok;
    const char* answer;
  };
  const app::CallOrigin main_local{"main", "main", true};
  const app::CallOrigin remote{"main", "main", false};
  const Case cases[] = {
      {"auth_state", main_local, true, R"({"email":null})"},
      {"no_such_command", main_local, false, R"("Command no_such_command not found")"},
      {"auth_state", remote, false, R"("Command auth_state not allowed by ACL")"},
      {"plugin:app|version", main_local, true, R"("1.1.0")"},
      {"plugin:app|name", main_local, true, R"("Talvenor Launcher")"},
      {"plugin:app|version", remote, false, R"("Command plugin:app|version not allowed by ACL")"},
      {"plugin:app|version", {"other", "other", true}, false, R"("Command plugin:app|version not allowed by ACL")"},
      {"plugin:dialog|save", main_local, false, R"("Command plugin:dialog|save not allowed by ACL")"},
      {"plugin:menu|new", main_local, false, R"("Command plugin:menu|new is not available in this shell")"},
      {"plugin:updater|check", main_local, true, nullptr},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) call(id++, c.command, Json::object(), c.origin);
  const auto sent = page_.wait_for(std::size(cases));
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sent[i].kind, "settle");
    EXPECT_EQ(sent[i].id, i + 1);
    EXPECT_EQ(sent[i].ok, cases[i].ok) << cases[i].command;
    if (cases[i].answer) {
      EXPECT_EQ(to_compact(sent[i].value), cases[i].answer) << cases[i].command;
    }
  }
  // The local profile's game service, followed by the template.
  EXPECT_EQ(sent.back().value,
            Json::array({"http://127.0.0.1:47801/launcher/update/{{target}}/{{arch}}/{{current_version}}"}));
}

TEST_F(ShellCoreTest, EventsReachEveryListenerOfTheirName) {
  call(1, "plugin:event|listen", Json::parse(R"({"event":"install-progress","handler":10})"));
  call(2, "plugin:event|listen", Json::parse(R"({"event":"install-progress","handler":11})"));
  call(3, "plugin:event|listen", Json::parse(R"({"event":"other","handler":12})"));
  auto sent = page_.wait_for(3);
  const std::uint64_t first = sent[0].value.get<std::uint64_t>();

  core_.app().emit("install-progress", Json::parse(R"({"phase":"download"})"));
  sent = page_.wait_for(5);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3].kind, "event");
  EXPECT_EQ(sent[3].id, 10u);
  EXPECT_EQ(sent[4].id, 11u);
  EXPECT_EQ(to_compact(sent[3].value),
            R"({"event":"install-progress","id":)" + std::to_string(first) + R"(,"payload":{"phase":"download"}})");

  call(4, "plugin:event|unlisten",
       Json::parse(R"({"event":"install-progress","eventId":)" + std::to_string(first) + "}"));
  page_.wait_for(6);
  core_.app().emit("install-progress", Json(1));
  sent = page_.wait_for(7);
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[6].id, 11u);

  // The page went away.
  core_.events().clear();
  core_.app().emit("install-progress", Json(2));
  call(5, "plugin:app|identifier");
  sent = page_.wait_for(8);
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[7].kind, "settle");
  EXPECT_EQ(sent[7].value, "com.talvenor.launcher");
}

TEST_F(ShellCoreTest, ChannelMessagesArriveInOrderBeforeTheReply) {
  call(1, "plugin:updater|download", Json::parse(R"({"onEvent":{"$channel":77}})"));
  const auto sent = page_.wait_for(51);
  ASSERT_EQ(sent.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(sent[static_cast<std::size_t>(i)].kind, "channel");
    EXPECT_EQ(sent[static_cast<std::size_t>(i)].id, 77u);
    EXPECT_EQ(sent[static_cast<std::size_t>(i)].value, i);
  }
  EXPECT_EQ(sent[50].kind, "settle");
  EXPECT_EQ(sent[50].value, "done");
}

TEST_F(ShellCoreTest, EveryCallSettlesExactlyOnce) {
  call(1, "plugin:updater|install");
  call(2, "plugin:updater|download", Json::parse(R"({"onEvent":"not a channel"})"));
  const auto sent = page_.wait_for(2);
  ASSERT_EQ(sent.size(), 2u);
  std::map<std::uint64_t, Json> by_id;
  for (const auto& item : sent) {
    EXPECT_EQ(item.kind, "settle");
    EXPECT_FALSE(item.ok);
    EXPECT_TRUE(by_id.emplace(item.id, item.value).second) << "settled twice: " << item.id;
  }
  EXPECT_EQ(by_id.at(1), "The command ended without an answer.");
  EXPECT_EQ(by_id.at(2), "invalid args `onEvent` for command `plugin:updater|download`: expected a channel");
  // Once every task has ended (and dropped its reply), still one answer each.
  EXPECT_TRUE(core_.app().runtime().wait_idle_for(std::chrono::minutes(5)));
  EXPECT_EQ(page_.wait_for(2).size(), 2u);
}

TEST_F(ShellCoreTest, ProcessControl) {
  call(1, "plugin:process|exit", Json::parse(R"({"code":3})"));
  call(2, "plugin:process|restart");
  call(3, "plugin:process|exit", Json::parse(R"({"code":"3"})"));
  const auto sent = page_.wait_for(3);
  EXPECT_EQ(page_.exit_code, std::optional<int>(3));
  EXPECT_TRUE(page_.restarted);
  EXPECT_FALSE(sent[2].ok);
  EXPECT_EQ(sent[2].value,
            "invalid args `code` for command `plugin:process|exit`: invalid type: string \"3\", expected i32");
}

// The window closed while a request stalls (an update check whose server never answers): the
// wind-down ends the transfer, so the tasks end within the grace instead of when the client's
// own stall limit strikes. This ends every transfer of the process, so this suite has no other
// network test.
TEST(ShellCoreWindDown, EndsTasksThatWaitForTheNetwork) {
  testing::LoopbackServer stalling;
  stalling.on("GET", "/launcher/update", [&stalling](const httplib::Request&, httplib::Response&) {
    stalling.wait_for_stop(std::chrono::minutes(5));
  });
  class Fetching final : public Extension {
   public:
    explicit Fetching(std::string url) : url_(std::move(url)) {}
    std::string_view name() const override { return "updater"; }
    void add_commands(ExtensionCommands& commands) override {
      commands.add("updater", "check", app::Runs::as_task,
                   [url = url_](const ExtensionEnv&, const ExtensionCall& call) {
                     // Limits far beyond the test's own: only the wind-down can end this request.
                     platform::HttpClientOptions options;
                     options.stall_timeout = options.total_timeout = options.low_speed_window = std::chrono::hours(1);
                     platform::HttpClient http(options);
                     platform::HttpRequest request;
                     request.url = url;
                     auto response = http.send(request);
                     if (!response) return call.reply->answer(fail(response.error()));
                     call.reply->resolve(Json(response->head.status));
                   });
    }

   private:
    std::string url_;
  };
  RecordingPage page;
  ShellCore core(page, page);
  core.add_extension(std::make_unique<Fetching>(stalling.url("/launcher/update")));
  auto context = app::build_app_context(app::embedded_asset_table());
  ASSERT_TRUE(context);
  core.start(std::move(*context));
  core.call({"main", "main", true}, 1, "plugin:updater|check", Json::object());
  while (stalling.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(stalling.requests().size(), 1u);

  // The server holds the request until the test stops it, after the wind-down, and the client
  // has no limit of its own that ends first: a wind-down that does not end the transfer itself
  // waits out its whole grace (long enough only to end a test that would hang) and fails.
  EXPECT_TRUE(core.wind_down(std::chrono::minutes(3)));
  const auto sent = page.wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].ok);
  EXPECT_EQ(sent[0].value, "error sending request for url (" + stalling.url("/launcher/update") + ")");
  // Nothing new starts either.
  core.call({"main", "main", true}, 2, "plugin:updater|check", Json::object());
  EXPECT_EQ(page.wait_for(2).back().value, "error sending request for url (" + stalling.url("/launcher/update") + ")");
  EXPECT_EQ(stalling.requests().size(), 1u);
}

}  // namespace
}  // namespace talvenor::shell

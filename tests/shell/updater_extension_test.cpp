#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "shell/common/shell_core.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/resource_table.hpp"
#include "shell/updater/updater.hpp"
#include "updater_fixture.hpp"

namespace talvenor::shell {
namespace {

using testing::Body;
using updater::UpdaterFixture;

// The page as the extension sees it: settled calls by id, channel messages in order, and
// whether the process was asked to end.
class PageStandIn final : public PageLink, public ProcessControl {
 public:
  // A settlement is stored by call id and wakes every waiter. Settling the same id twice keeps
  // only the later value.
  void settle(std::uint64_t call_id, bool ok, Json value) override {
    std::lock_guard lock(mutex_);
    settled_[call_id] = {ok, std::move(value)};
    changed_.notify_all();
  }
  // Events are dropped; the tests read only settlements, channels and exit.
  void deliver_event(std::uint64_t, Json) override {}
  // Messages are appended in arrival order and wake no one, because the tests read channels only
  // after a settlement or an exit.
  void deliver_channel(std::uint64_t channel_id, Json message) override {
    std::lock_guard lock(mutex_);
    channels_[channel_id].push_back(std::move(message));
  }
  // Records the code and wakes wait_for_exit; a later request would overwrite it.
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    changed_.notify_all();
  }
  void request_restart() override {}

  // The call's settlement: {"ok": bool, "value": ...}, once it has settled.
  Json settled(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    // There is no time limit, so waiting on a call that never settles blocks the test. This is why
    // calls that end the process are sent with call_without_waiting.
    changed_.wait(lock, [&] { return settled_.contains(id); });
    if (!settled_.contains(id)) return nullptr;
    return {{"ok", settled_[id].first}, {"value", settled_[id].second}};
  }
  bool settled_now(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return settled_.contains(id);
  }
  std::optional<int> wait_for_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exit_code_.has_value(); });
    return exit_code_;
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  std::vector<Json> channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // operator[] adds an empty entry for an unknown channel, so the result is an empty list, and
    // the caller gets a copy taken under the lock.
    return channels_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::pair<bool, Json>> settled_;
  std::map<std::uint64_t, std::vector<Json>> channels_;
  std::optional<int> exit_code_;
};

class UpdaterExtensionTest : public UpdaterFixture {
 protected:
  // page_ serves as both PageLink and ProcessControl, and it is declared before core_ so that it
  // exists when the core is built. The extension is added, and the updater's endpoints and pubkey
  // are replaced, before start takes the context.
  UpdaterExtensionTest() : core_(page_, page_) {
    core_.add_extension(make_updater_extension());
    auto context = app::build_app_context(app::embedded_asset_table());
    EXPECT_TRUE(context);
    context->config.plugins["updater"]["endpoints"] = Json::array({server_.endpoint_template()});
    context->config.plugins["updater"]["pubkey"] = keys_.pubkey_setting();
    core_.start(std::move(*context));
  }

  Json call(std::uint64_t id, std::string command, Json args = Json::object()) {
    core_.call({"main", "main", true}, id, std::move(command), std::move(args));
    return page_.settled(id);
  }
  void call_without_waiting(std::uint64_t id, std::string command, Json args) {
    core_.call({"main", "main", true}, id, std::move(command), std::move(args));
  }

  // Checks (as call `id`) and answers the offer's resource id.
  std::uint64_t check_offer(std::uint64_t id = 1) {
    const Json answer = call(id, "plugin:updater|check");
    EXPECT_EQ(answer["ok"], true) << answer;
    // Gives 0 when the answer holds no rid, for example when no update is offered.
    return answer["value"].value("rid", std::uint64_t{0});
  }

  static Json with_channel(std::uint64_t rid, std::uint64_t channel) {
    // onEvent is sent as {"$channel": n}, and the extension's progress messages then arrive at
    // page_.channel(n).
    return {{"rid", rid}, {"onEvent", {{"$channel", channel}}}};
  }

  // The channel's messages with the Progress ones summed up into one.
  static std::vector<Json> folded(const std::vector<Json>& messages, std::uint64_t& progress_bytes) {
    std::vector<Json> out;
    progress_bytes = 0;
    for (const auto& message : messages) {
      if (message.value("event", "") == "Progress") {
        // The chunk lengths are summed before folding, so bytes equals the total even though only
        // one Progress entry remains.
        progress_bytes += message["data"]["chunkLength"].get<std::uint64_t>();
        if (!out.empty() && out.back().value("event", "") == "Progress") continue;
        out.push_back(Json{{"event", "Progress"}});
        continue;
      }
      out.push_back(message);
    }
    return out;
  }

  std::vector<Json> expected_progress() const {
    // Started carries the installer's full size as contentLength.
    return {Json{{"event", "Started"}, {"data", {{"contentLength", testing::read_file(installer_).size()}}}},
            Json{{"event", "Progress"}}, Json{{"event", "Finished"}}};
  }

  void serve_signed_installer() {
    server_.serve_installer(chunked(testing::read_file(installer_)));
    // Offers version 1.2.0 with a signature over the same file that is served.
    server_.offer("1.2.0", keys_.sign(installer_));
  }

  PageStandIn page_;
  ShellCore core_;
};

TEST_F(UpdaterExtensionTest, ThePagesStartUpSequenceInstallsASignedUpdateAndEndsTheProcess) {
  serve_signed_installer();
  const Json offer = call(1, "plugin:updater|check");
  ASSERT_EQ(offer["ok"], true) << offer;
  const auto rid = offer["value"]["rid"].get<std::uint64_t>();
  EXPECT_EQ(offer["value"], (Json{{"rid", rid},
                                  {"currentVersion", "1.1.0"},
                                  {"version", "1.2.0"},
                                  {"date", "2026-12-01T10:00:00Z"},
                                  {"body", "Faster start-up."}}));
  EXPECT_EQ(server_.http.requests_to("/launcher/update/windows/x86_64/1.1.0").size(), 1u);

  // Sent without waiting because a successful install asks to exit with 0 and never settles the
  // call.
  call_without_waiting(2, "plugin:updater|download_and_install", with_channel(rid, 9));
  EXPECT_EQ(page_.wait_for_exit(), 0);
  EXPECT_EQ(wait_for_record(), "/P\n/R\n");

  std::uint64_t bytes = 0;
  const auto messages = page_.channel(9);
  EXPECT_EQ(folded(messages, bytes), expected_progress());
  EXPECT_GT(messages.size(), 4u) << "one Progress per chunk";
  EXPECT_EQ(bytes, testing::read_file(installer_).size());
  // The launcher ends with the installer running: the call is never answered, not even once
  // its task has ended.
  EXPECT_TRUE(core_.app().runtime().wait_idle_for(std::chrono::minutes(5)));
  EXPECT_FALSE(page_.settled_now(2));
}

TEST_F(UpdaterExtensionTest, DownloadThenInstallAsSeparateSteps) {
  serve_signed_installer();
  const auto rid = check_offer();
  // install before download fails with a fixed text. The download then settles with null and
  // neither exits nor runs the installer.
  EXPECT_EQ(call(2, "plugin:updater|install", {{"rid", rid}}),
            (Json{{"ok", false}, {"value", "The update has not been downloaded yet"}}));
  EXPECT_EQ(call(3, "plugin:updater|download", with_channel(rid, 4)), (Json{{"ok", true}, {"value", nullptr}}));
  std::uint64_t bytes = 0;
  EXPECT_EQ(folded(page_.channel(4), bytes), expected_progress());
  EXPECT_FALSE(page_.exit_code());
  EXPECT_FALSE(std::filesystem::exists(record()));

  call_without_waiting(5, "plugin:updater|install", {{"rid", rid}});
  EXPECT_EQ(page_.wait_for_exit(), 0);
  EXPECT_EQ(wait_for_record(), "/P\n/R\n");
}

TEST_F(UpdaterExtensionTest, AWrongSignatureFailsAfterFinishedAndStartsNothing) {
  // Appending a line changes the file, so the signature over the original no longer matches.
  server_.serve_installer(Body::text(testing::read_file(installer_) + "# changed\n"));
  server_.offer("1.2.0", keys_.sign(installer_));
  const auto rid = check_offer();
  EXPECT_EQ(
      call(2, "plugin:updater|download_and_install", with_channel(rid, 9)),
      (Json{{"ok", false},
            {"value", "The update's signature does not match the downloaded installer; the update was refused"}}));
  const auto messages = page_.channel(9);
  ASSERT_FALSE(messages.empty());
  // The refusal comes after the whole download, so Finished is still the last message on the
  // channel.
  EXPECT_EQ(messages.back(), (Json{{"event", "Finished"}}));
  EXPECT_FALSE(page_.exit_code());
  EXPECT_FALSE(a_process_was_started());
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_TRUE(temp_dir_is_empty());
}

TEST_F(UpdaterExtensionTest, NoUpdateAndAFailedCheck) {
  server_.answer_check(204);
  EXPECT_EQ(call(1, "plugin:updater|check"), (Json{{"ok", true}, {"value", nullptr}}));
  // An offer equal to the current 1.1.0 settles as null, the same as a 204.
  server_.offer("1.1.0", "c2ln");
  EXPECT_EQ(call(2, "plugin:updater|check"), (Json{{"ok", true}, {"value", nullptr}}));
  server_.answer_check(500, "{}");
  EXPECT_EQ(call(3, "plugin:updater|check"),
            (Json{{"ok", false},
                  {"value", fmt::format("HTTP status server error (500 Internal Server Error) for url ({})",
                                        server_.http.url(server_.check_path()))}}));
}

TEST_F(UpdaterExtensionTest, ResourceIdsAreReleasedByClose) {
  serve_signed_installer();
  const auto rid = check_offer();
  const auto invalid = fmt::format("The resource id {} is invalid", rid);
  // The first close succeeds. After that, the id is invalid for both close and
  // download_and_install, and no installer request is made.
  EXPECT_EQ(call(2, "plugin:resources|close", {{"rid", rid}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call(3, "plugin:resources|close", {{"rid", rid}}), (Json{{"ok", false}, {"value", invalid}}));
  EXPECT_EQ(call(4, "plugin:updater|download_and_install", with_channel(rid, 9)),
            (Json{{"ok", false}, {"value", invalid}}));
  EXPECT_EQ(server_.http.requests_to(testing::UpdateServer::installer_path).size(), 0u);

  // A downloaded installer goes with its offer.
  const auto second = check_offer(5);
  EXPECT_NE(second, rid);
  // Downloading leaves a file in the temporary folder, and closing the offer removes it.
  EXPECT_EQ(call(6, "plugin:updater|download", with_channel(second, 4))["ok"], true);
  EXPECT_FALSE(temp_dir_is_empty());
  EXPECT_EQ(call(7, "plugin:resources|close", {{"rid", second}})["ok"], true);
  EXPECT_TRUE(temp_dir_is_empty());
}

// Missing keys and wrong types fail with the router's argument texts, each on its own call id.
TEST_F(UpdaterExtensionTest, ArgumentsAreReadWithTheRoutersTexts) {
  const auto missing = [](const char* command, const char* key) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                       key);
  };
  const std::tuple<const char*, Json, std::string> cases[] = {
      {"plugin:updater|download_and_install", Json::object(), missing("plugin:updater|download_and_install", "rid")},
      {"plugin:updater|download", {{"rid", 1}}, missing("plugin:updater|download", "onEvent")},
      {"plugin:updater|install",
       {{"rid", "one"}},
       "invalid args `rid` for command `plugin:updater|install`: invalid type: string \"one\", expected u64"},
      {"plugin:resources|close", Json::object(), missing("plugin:resources|close", "rid")},
  };
  std::uint64_t id = 1;
  for (const auto& [command, args, expected] : cases) {
    EXPECT_EQ(call(id++, command, args), (Json{{"ok", false}, {"value", expected}})) << command;
  }
}

}  // namespace
}  // namespace talvenor::shell

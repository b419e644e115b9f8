/*
 * Checks how a pilot-record reply is read into a fixed four-field record, and how the
 * get_pilot_record command, the callsign source and fetch_pilot_record answer. The reading test
 * feeds JSON bodies to read_pilot_record and compares the compact text of pilot_record_json. The
 * command tests sign in through the AccountTest fixture and set replies on its pilot_ service,
 * whose request log shows what was sent. Two tests build a separate app::App with its own service
 * URL, Sessions and AuthActivity state, so that fetch_pilot_record can be watched through its
 * callback.
 */
#include "accounts/pilot_record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "account_fixture.hpp"
#include "app/pilot_callsign.hpp"
#include "platform/clock.hpp"

namespace talvenor::testing {
namespace {

using namespace std::chrono_literals;

TEST(PilotRecordReading, TolerantAndCompact) {
  // Accepted bodies: unknown keys are dropped, missing fields become null (or false for
  // qualified), the output order is always callsign, simSeconds, qualified, url, and an array is
  // read by position, so ["xyz", 60] gives callsign xyz and simSeconds 60.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"callsign": "abc", "simSeconds": 5400, "qualified": true, "url": "https://p.example/abc"})",
       R"({"callsign":"abc","simSeconds":5400,"qualified":true,"url":"https://p.example/abc"})"},
      {R"({"url": null, "extra": [1, 2], "simSeconds": 12.5, "callsign": null})",
       R"({"callsign":null,"simSeconds":12.5,"qualified":false,"url":null})"},
      {R"({})", R"({"callsign":null,"simSeconds":null,"qualified":false,"url":null})"},
      {R"(["xyz", 60])", R"({"callsign":"xyz","simSeconds":60,"qualified":false,"url":null})"},
  };
  for (const auto& [body, expected] : cases) {
    const auto record = accounts::read_pilot_record(*parse_json(body));
    ASSERT_TRUE(record) << body << ": " << record.error();
    EXPECT_EQ(to_compact(accounts::pilot_record_json(*record)), expected);
  }
  // Refused bodies: a present field of the wrong type (null qualified, string seconds, numeric
  // callsign), a top-level string, a repeated key, and an array of five items.
  for (const char* body : {R"({"qualified": null})", R"({"simSeconds": "60"})", R"({"callsign": 5})", R"("record")",
                           R"({"callsign": "a", "callsign": "b"})", R"([null, null, false, null, 1])"}) {
    EXPECT_FALSE(accounts::read_pilot_record(*parse_json(body))) << body;
  }
}

class PilotCommandTest : public AccountTest {
 protected:
  void signed_in() {
    auth_.add_user("pilot@x.y", "password");
    ASSERT_TRUE(sign_in("pilot@x.y", "password", true).ok);
  }
};

TEST_F(PilotCommandTest, AnswersTheRecordWithTheBearerToken) {
  signed_in();
  pilot_.set_record("pilot@x.y", R"({"simSeconds": 3600, "callsign": "Kestrel", "qualified": true, "rank": 3})");
  const Answer answer = call("get_pilot_record");
  ASSERT_TRUE(answer.ok) << answer.value;
  // The reply's extra rank field is dropped and the missing url comes back as null.
  EXPECT_EQ(to_compact(answer.value), R"({"callsign":"Kestrel","simSeconds":3600,"qualified":true,"url":null})");
  const auto requests = pilot_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer " + session()->access_token);
}

TEST_F(PilotCommandTest, FailureTexts) {
  EXPECT_EQ(call("get_pilot_record").value, "Not signed in.");
  signed_in();
  // Server errors, an empty 404, non-JSON and a wrongly typed field all share one generic text;
  // only a 401 turns into the expiry text naming the account.
  const std::pair<std::pair<int, const char*>, const char*> cases[] = {
      {{500, R"({"callsign": "x"})"}, "Could not load your pilot record."},
      {{404, ""}, "Could not load your pilot record."},
      {{200, "<html></html>"}, "Could not load your pilot record."},
      {{200, R"({"qualified": "yes"})"}, "Could not load your pilot record."},
      {{401, "{}"}, "The session for pilot@x.y expired. Please sign in again."},
  };
  for (const auto& [reply, expected] : cases) {
    pilot_.set_record("pilot@x.y", reply.second, reply.first);
    EXPECT_EQ(call("get_pilot_record").value, expected) << reply.first << " " << reply.second;
  }
  // The service no longer knows the token: the session has expired there.
  auth_.expire_access_tokens();
  EXPECT_EQ(call("get_pilot_record").value, "The session for pilot@x.y expired. Please sign in again.");

  // A base URL on port 1 of the loopback address, where the request is expected to find no
  // listener, gives the unreachable text rather than the generic one.
  app::App elsewhere(
      [&] {
        auto services = app_.services();
        services.game_base_url = "http://127.0.0.1:1";
        return services;
      }(),
      {}, std::make_shared<app::TaskRuntime>(2));
  elsewhere.manage(std::make_shared<accounts::Sessions>());
  elsewhere.manage(std::make_shared<app::AuthActivity>());
  // The promise carries the callback's result to the test thread; get() blocks until
  // fetch_pilot_record calls back.
  std::promise<Result<accounts::PilotRecord>> done;
  accounts::fetch_pilot_record(elsewhere, [&done](Result<accounts::PilotRecord> record) { done.set_value(record); });
  EXPECT_EQ(done.get_future().get().error(), "Could not reach the pilot service.");
}

// The callsign that launch_game writes into the handoff file comes from the same request.
TEST_F(PilotCommandTest, TheLaunchsCallsignIsTheRecordsOrEmpty) {
  signed_in();
  const auto callsign = [this] {
    std::promise<std::string> given;
    // pilot_callsign_source returns a function that takes the callback; a null callsign or a
    // failed request both give an empty string.
    app::pilot_callsign_source(app_)([&given](std::string text) { given.set_value(std::move(text)); });
    return given.get_future().get();
  };
  pilot_.set_record("pilot@x.y", R"({"callsign": "Kestrel"})");
  EXPECT_EQ(callsign(), "Kestrel");
  pilot_.set_record("pilot@x.y", R"({"callsign": null, "qualified": true})");
  EXPECT_EQ(callsign(), "");
  pilot_.set_record("pilot@x.y", R"({"callsign": "Kestrel"})", 500);
  EXPECT_EQ(callsign(), "");
}

TEST_F(PilotCommandTest, TokenFailuresAreAnsweredUnchanged) {
  signed_in();
  call("sign_out");
  // The token failure text is passed on as it is, and no pilot request is sent when no token could
  // be had.
  EXPECT_EQ(call("get_pilot_record").value, "Enter the password for pilot@x.y to sign in.");
  EXPECT_TRUE(pilot_.requests().empty());
}

TEST_F(PilotCommandTest, TheAccountLockIsNotHeldAcrossTheRequest) {
  signed_in();
  LoopbackServer slow;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> arrived;
  // The handler signals its arrival and then blocks until released, keeping the request open while
  // the test asks for the account lock.
  slow.on("GET", "/launcher/pilot", [&](const httplib::Request&, httplib::Response& response) {
    arrived.set_value();
    released.wait();
    response.set_content("{}", "application/json");
  });
  app::ServiceSettings services = app_.services();
  services.game_base_url = slow.base_url();
  app::App app(services, {}, std::make_shared<app::TaskRuntime>(2));
  app.manage(std::make_shared<accounts::Sessions>());
  app.manage(std::make_shared<app::AuthActivity>());
  {
    // The fresh App has no session of its own, so the fixture's session is set under the Sessions
    // mutex.
    auto& sessions = app.state<accounts::Sessions>();
    std::lock_guard lock(sessions.mutex);
    sessions.current = session();
  }
  std::promise<Result<accounts::PilotRecord>> done;
  accounts::fetch_pilot_record(app, [&done](Result<accounts::PilotRecord> record) { done.set_value(record); });
  arrived.get_future().wait();
  // An account command gets the lock while the request is still waiting.
  std::promise<void> locked;
  // Release comes only after locked is set, so a fetch that held the lock across its request would
  // leave this wait hanging.
  app.state<app::AuthActivity>().run_exclusive(app.runtime(), [&locked] { locked.set_value(); });
  locked.get_future().wait();
  release.set_value();
  EXPECT_TRUE(done.get_future().get());
}

}  // namespace
}  // namespace talvenor::testing

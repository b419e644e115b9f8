#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/updater/update_check.hpp"
#include "updater_fixture.hpp"

namespace talvenor::shell::updater {
namespace {

using testing::Body;

class UpdateCheck : public UpdaterFixture {
 protected:
  Result<std::optional<UpdateOffer>> check(const UpdaterSettings& s) {
    platform::HttpClient http;
    return check_for_update(http, s);
  }
  Result<std::optional<UpdateOffer>> check() { return check(settings()); }

  // Starts from a reply that check_for_update accepts and changes only `key`. A discarded Json
  // value removes the key entirely, and any other value, null included, replaces it. So
  // reply_with("notes", nullptr) keeps "notes" as null, while reply_with("notes", Json(discarded))
  // leaves it out.
  std::string reply_with(const std::string& key, Json value) const {
    Json reply = {{"version", "1.2.0"},
                  {"notes", "n"},
                  {"pub_date", "2026-12-01T10:00:00Z"},
                  {"url", server_.installer_url()},
                  {"signature", "c2ln"}};
    // Discarded serves as the marker for "absent" because null is itself a value some tests need
    // to send.
    if (value.is_discarded()) {
      reply.erase(key);
    } else {
      reply[key] = std::move(value);
    }
    return reply.dump();
  }
};

// Only current_version is set in settings(), yet the path reads windows/x86_64/1.1.0, so target
// and arch are filled without being configured. A 204 gives a successful result holding an empty
// optional, after exactly one GET.
TEST_F(UpdateCheck, AsksTheTemplateFilledForThisBuildAndReadsNoUpdateFrom204) {
  server_.answer_check(204);
  const auto answer = check();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);
  const auto requests = server_.http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/launcher/update/windows/x86_64/1.1.0");
}

// Each version is compared with the current 1.1.0 as a semantic version. 1.10.0 is newer because
// parts compare as numbers, not text. 2.0.0-beta.1 is newer despite being a pre-release, since its
// major part is higher. 1.1.0-rc.1 ranks below 1.1.0, and 1.1.0+build.9 equals it because build
// metadata is not compared, so neither is offered.
TEST_F(UpdateCheck, AnOfferIsAnsweredOnlyWhenItsVersionIsNewer) {
  const std::pair<const char*, bool> cases[] = {
      {"1.2.0", true},  {"1.1.1", true},  {"2.0.0-beta.1", true}, {"1.10.0", true}, {"1.1.0+build.9", false},
      {"1.1.0", false}, {"1.0.9", false}, {"1.1.0-rc.1", false},  {"0.9.0", false},
  };
  for (const auto& [version, offered] : cases) {
    // The server's answer is replaced before every case, so no case sees an earlier reply.
    server_.answer_check(200, reply_with("version", version));
    const auto answer = check();
    ASSERT_TRUE(answer) << version << ": " << answer.error();
    EXPECT_EQ(answer->has_value(), offered) << version;
  }
}

TEST_F(UpdateCheck, TheOfferCarriesWhatThePageReads) {
  server_.answer_check(200, reply_with("notes", "Faster start-up."));
  const auto answer = check();
  ASSERT_TRUE(answer && *answer);
  // offer_answer shapes the offer for the page under the given resource id. pub_date becomes date,
  // notes becomes body, and the current version is added.
  EXPECT_EQ(offer_answer(**answer, 3), (Json{{"rid", 3},
                                             {"currentVersion", "1.1.0"},
                                             {"version", "1.2.0"},
                                             {"date", "2026-12-01T10:00:00Z"},
                                             {"body", "Faster start-up."}}));
  // The installer url and signature stay on the offer for the download but do not appear in the
  // page's answer.
  EXPECT_EQ((*answer)->url, server_.installer_url());
  EXPECT_EQ((*answer)->signature, "c2ln");

  // Notes and date may be left out or null.
  server_.answer_check(200, reply_with("notes", Json(Json::value_t::discarded)));
  auto bare = check();
  ASSERT_TRUE(bare && *bare);
  // When notes is missing from the reply, the page sees body as null.
  EXPECT_EQ(offer_answer(**bare, 1)["body"], nullptr);
  server_.answer_check(200, reply_with("pub_date", nullptr));
  bare = check();
  ASSERT_TRUE(bare && *bare);
  // A pub_date sent as null gives a null date instead of a parse failure.
  EXPECT_EQ(offer_answer(**bare, 1)["date"], nullptr);
}

// Any status other than 200 or 204 fails instead of reading as "no update". 404 and 503 get the
// client and server error texts with the requested url, and 201 gets the generic status text.
// Every body problem on a 200 is prefixed by the unreadable text.
TEST_F(UpdateCheck, FailsWithAClearTextForOtherStatusesAndUnreadableReplies) {
  const auto url = server_.http.url(server_.check_path());
  const auto unreadable = [](const std::string& why) {
    return fmt::format("The update server's reply could not be read: {}", why);
  };
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The last case shows that an installer url inside a 200 reply must pass the transport rule too.
  // Plain http to a non-loopback host is refused, even though the check itself ran over loopback
  // http.
  const std::vector<Case> cases = {
      {404, "{}", fmt::format("HTTP status client error (404 Not Found) for url ({})", url)},
      {503, "{}", fmt::format("HTTP status server error (503 Service Unavailable) for url ({})", url)},
      {201, "{}", fmt::format("The update server answered with status {} for url ({})", 201, url)},
      {200, "not json", unreadable("expected value")},
      {200, "[\"1.2.0\"]", unreadable("invalid type: sequence, expected an update object")},
      {200, reply_with("url", Json(Json::value_t::discarded)), unreadable("missing field `url`")},
      {200, reply_with("signature", Json(Json::value_t::discarded)), unreadable("missing field `signature`")},
      {200, reply_with("version", 12), unreadable("invalid type: integer `12`, expected a string")},
      {200, reply_with("version", "v1.2.0"), unreadable("v1.2.0 is not a semantic version")},
      {200, reply_with("pub_date", "yesterday"), unreadable("`pub_date` yesterday is not an RFC 3339 date")},
      {200, reply_with("url", "http://updates.example.com/setup.exe"),
       unreadable(fmt::format("Refusing to use {} for updates: only https is allowed",
                              "http://updates.example.com/setup.exe"))},
  };
  for (const auto& c : cases) {
    // serve is used instead of answer_check so that any body can be paired with any status.
    server_.http.serve(server_.check_path(), Body::json(c.body, c.status));
    const auto answer = check();
    ASSERT_FALSE(answer) << c.status << " " << c.body;
    EXPECT_EQ(answer.error(), c.expected) << c.body;
  }
}

TEST_F(UpdateCheck, AnEndpointThatCannotBeReachedFails) {
  auto s = settings();
  // Nothing listens on port 1 of loopback, so the connection fails. The error names the filled
  // url, which shows the template is filled before sending.
  s.endpoints = {"http://127.0.0.1:1/launcher/update/{{target}}/{{arch}}/{{current_version}}"};
  const auto answer = check(s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "error sending request for url (http://127.0.0.1:1/launcher/update/windows/x86_64/1.1.0)");
}

TEST_F(UpdateCheck, OutsideTheLocalProfileOnlyHttpsIsUsed) {
  server_.answer_check(204);
  auto s = settings();
  s.allow_loopback_http = false;
  const auto answer = check(s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), fmt::format("Refusing to use {} for updates: only https is allowed",
                                        server_.http.url(server_.check_path())));
  EXPECT_TRUE(server_.http.requests().empty());
}

// A redirect may not lead the check off https: here to a plain-http address that the rules do
// not count as loopback (a name under localhost, which the client reaches on this machine), where a valid reply waits.
TEST_F(UpdateCheck, ARedirectToPlainHttpIsRefused) {
  const std::string port = server_.http.url("/").substr(std::string("http://127.0.0.1:").size());
  const std::string elsewhere = "http://updates.localhost:" + port.substr(0, port.find('/')) + "/elsewhere";
  server_.http.serve("/elsewhere", Body::json(reply_with("version", "1.2.0")));
  // The check path answers with a redirect. Refusing it shows that redirect targets face the
  // transport rule even when loopback http is allowed.
  server_.http.redirect(server_.check_path(), elsewhere);
  const auto answer = check();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Refusing to use " + elsewhere + " for updates: only https is allowed");
}

TEST(UpdateTransport, HttpsAlwaysPlainHttpOnlyToLoopbackWhenAllowed) {
  const std::tuple<const char*, bool, bool> cases[] = {
      // url, allowed with loopback http, allowed without
      {"https://api.talvenor.com/launcher/update/windows/x86_64/1.1.0", true, true},
      {"http://127.0.0.1:47801/launcher/update", true, false},
      {"http://127.9.8.7/x", true, false},
      {"http://localhost:8080/x", true, false},
      {"http://[::1]:8080/x", true, false},
      {"http://api.talvenor.com/x", false, false},
      {"http://127.0.0.1.example.com/x", false, false},
      {"http://127.0.0.1@example.com/x", false, false},
      {"http://localhost.example.com/x", false, false},
      {"http://127.0.0.256/x", false, false},
      {"http://[::1].example.com/x", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"file:///tmp/setup.exe", false, false},
      {"https://", false, false},
      {"HTTP://127.0.0.1/x", false, false},
  };
  for (const auto& [url, with_loopback, without] : cases) {
    EXPECT_EQ(check_transport(url, true).has_value(), with_loopback) << url;
    EXPECT_EQ(check_transport(url, false).has_value(), without) << url;
  }
}

// Every occurrence of a placeholder is replaced, including a repeated one, and {{target}} and
// {{arch}} fill as windows and x86_64.
TEST(UpdateTemplate, FillsEveryPlaceholder) {
  UpdaterSettings s;
  s.current_version = "1.1.0";
  EXPECT_EQ(fill_endpoint("https://h/launcher/update/{{target}}/{{arch}}/{{current_version}}", s),
            "https://h/launcher/update/windows/x86_64/1.1.0");
  EXPECT_EQ(fill_endpoint("https://h/{{target}}-{{target}}?v={{current_version}}", s),
            "https://h/windows-windows?v=1.1.0");
}

// Accepted forms include lowercase t and z, fractional seconds, numeric offsets, second 60 and 29
// February in 2024. Refused forms include a bare date, a space separator, month 13, 29 February
// 2025, hour 24, no offset, a dot with no digits, an offset without a colon and a trailing space.
TEST(UpdateDate, ReadsRfc3339DateTimes) {
  for (const char* good : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z", "2026-12-01T10:00:00.123456+02:00",
                           "2024-02-29T23:59:60-11:30"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  for (const char* bad : {"", "2026-12-01", "2026-12-01 10:00:00Z", "2026-13-01T10:00:00Z", "2025-02-29T10:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T10:00:00", "2026-12-01T10:00:00.Z",
                          "2026-12-01T10:00:00+0200", "2026-12-01T10:00:00Z "}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace talvenor::shell::updater

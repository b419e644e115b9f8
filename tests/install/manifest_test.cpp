/*
 * Tests the launcher's update manifest: how it is read, how it is written, how it is fetched from
 * the game service, and how the page's get_manifest command answers. The reader accepts either a
 * JSON object with named keys or an eight-element array in field order, and its failure texts are
 * checked word for word. The fetch tests run against a local GameService stub; the reply for each
 * simulator is set on the stub before each call. The command test sends requests through the
 * command router and waits on a promise that the responder fills in.
 */
#include "install/manifest.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/router.hpp"
#include "support/game_service.hpp"

namespace talvenor::install {
namespace {

using testing::Body;
using testing::GameService;

// sizeBytes is the largest u64 value, 2^64-1, so reading it back unchanged shows the size stays
// exact. The unknown "extra" key must be ignored, and patchNotes carries escaped quotes that must
// survive.
constexpr const char* full_manifest = R"({
  "simulator": "next", "version": "2.4.0", "downloadUrl": "https://cdn.example/next-2.4.0.zip",
  "sizeBytes": 18446744073709551615, "sha256": "ABCDEF", "shellVersion": "2.4.0-shell",
  "content": [{"name": "pak0.ucas", "url": "https://cdn.example/pak0", "sha256": "00ff", "sizeBytes": 12}],
  "patchNotes": "Faster \"props\"", "extra": {"ignored": [1, 2]}
})";

TEST(ManifestReader, ReadsBothForms) {
  auto object = deserialize_manifest(std::string_view(full_manifest));
  ASSERT_TRUE(object) << object.error();
  const Manifest expected{SimulatorId::next,
                          "2.4.0",
                          "https://cdn.example/next-2.4.0.zip",
                          18446744073709551615ull,
                          "ABCDEF",
                          "2.4.0-shell",
                          {{"pak0.ucas", "https://cdn.example/pak0", "00ff", 12}},
                          "Faster \"props\""};
  EXPECT_EQ(*object, expected);

  // In the array form the simulator is written as {"next": null} and the content file as a
  // four-element array, yet the result equals the object form's.
  auto array = deserialize_manifest(std::string_view(
      R"([{"next": null}, "2.4.0", "https://cdn.example/next-2.4.0.zip", 18446744073709551615, "ABCDEF",
          "2.4.0-shell", [["pak0.ucas", "https://cdn.example/pak0", "00ff", 12]], "Faster \"props\""])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, expected);

  // An absent content becomes an empty list, and a simulator, sha256, shellVersion or patchNotes
  // that is null or absent becomes nullopt.
  auto minimal = deserialize_manifest(std::string_view(R"({"version": "1", "downloadUrl": "u", "sizeBytes": 0,
      "simulator": null, "sha256": null, "patchNotes": null})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (Manifest{std::nullopt, "1", "u", 0, std::nullopt, std::nullopt, {}, std::nullopt}));
}

TEST(ManifestReader, FailureTexts) {
  // 18446744073709551616 is 2^64, one past the u64 maximum, so it is read as a floating point
  // number and shown rounded. 1e3 is rejected even though its value is whole. content may be
  // absent but may not be null. Variant names are case-sensitive. An array of seven items is too
  // short, while a ninth item is reported as trailing characters.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `version`"},
      {R"({"sizeBytes": 1, "version": "1"})", "missing field `downloadUrl`"},
      {R"({"version": "1", "downloadUrl": "u"})", "missing field `sizeBytes`"},
      {R"({"version": "1", "version": "2", "downloadUrl": "u", "sizeBytes": 1})", "duplicate field `version`"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": "5"})", "invalid type: string \"5\", expected u64"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 1, "content": null})",
       "invalid type: null, expected a sequence"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 1, "content": [{"name": "a", "url": "b", "sizeBytes": 1}]})",
       "missing field `sha256`"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 1, "content": [["a", "b", "c"]]})",
       "invalid length 3, expected struct ContentFile with 4 elements"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 1, "content": ["a"]})",
       "invalid type: string \"a\", expected struct ContentFile"},
      {R"({"version": "1", "downloadUrl": "u", "sizeBytes": 1, "simulator": "Next"})",
       "unknown variant `Next`, expected `classic` or `next`"},
      {R"(["next", "1", "u", 1, null, null, []])", "invalid length 7, expected struct Manifest with 8 elements"},
      {R"(["next"])", "invalid length 1, expected struct Manifest with 8 elements"},
      {R"(["next", "1", "u", 1, null, null, [], null, "extra"])", "trailing characters"},
      {R"("a manifest")", "invalid type: string \"a manifest\", expected struct Manifest"},
      {R"({"version": "1"} x)", "trailing characters"},
  };
  // ASSERT_FALSE stops at the first text that parses, before error() is read on a success.
  for (const auto& [text, expected] : cases) {
    auto manifest = deserialize_manifest(std::string_view(text));
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error(), expected) << text;
  }
}

TEST(ManifestWriter, WritesEveryKeyInFieldOrder) {
  auto full = deserialize_manifest(std::string_view(full_manifest));
  ASSERT_TRUE(full);
  // to_compact removes whitespace, so only key order and values are compared.
  EXPECT_EQ(to_compact(serialize_manifest(*full)),
            R"({"simulator":"next","version":"2.4.0","downloadUrl":"https://cdn.example/next-2.4.0.zip",)"
            R"("sizeBytes":18446744073709551615,"sha256":"ABCDEF","shellVersion":"2.4.0-shell",)"
            R"("content":[{"name":"pak0.ucas","url":"https://cdn.example/pak0","sha256":"00ff","sizeBytes":12}],)"
            R"("patchNotes":"Faster \"props\""})");
  // When the simulator is empty its key is left out, but sha256, shellVersion and patchNotes are
  // written as null and content as [].
  const Manifest bare{std::nullopt, "1", "u", 7, std::nullopt, std::nullopt, {}, std::nullopt};
  EXPECT_EQ(
      to_compact(serialize_manifest(bare)),
      R"({"version":"1","downloadUrl":"u","sizeBytes":7,"sha256":null,"shellVersion":null,"content":[],"patchNotes":null})");
}

class FetchManifestTest : public ::testing::Test {
 protected:
  // services() reads game_.base_url(), so game_ must be declared before app_ and be built first.
  FetchManifestTest() : app_(services(), {}, std::make_shared<app::TaskRuntime>(2)) {}

  app::ServiceSettings services() {
    app::ServiceSettings settings;
    settings.game_base_url = game_.base_url();
    return settings;
  }

  // simulator_member is pasted before "version", so it must be empty or end with ", ". For
  // example, manifest_text("") gives a manifest with no simulator key.
  static std::string manifest_text(const char* simulator_member) {
    return std::string("{") + simulator_member +
           R"("version": "3.0", "downloadUrl": "https://cdn/p.zip", "sizeBytes": 10})";
  }

  GameService game_;
  app::App app_;
};

TEST_F(FetchManifestTest, AnswersOfTheService) {
  // The reply stops after 20 bytes. That is a transport failure, not a decoding failure.
  Body truncated = Body::json(manifest_text(R"("simulator": "next", )"));
  truncated.truncate_after = 20;
  Body redirected;
  redirected.status = 302;
  // The stub answers 302 with a Location header, and the target also serves a valid manifest, so a
  // followed redirect counts as success.
  redirected.headers = {{"Location", game_.url("/moved/manifest.json")}};
  game_.serve("/moved/manifest.json", Body::json(manifest_text(R"("simulator": "next", )")));

  struct Case {
    SimulatorId simulator;
    Body reply;
    std::optional<std::string> failure;  // none: success
    bool release = true;                 // on success: a manifest (true) or none
  };
  // A 404 counts as "no release" only when its body is a JSON object whose error is
  // "release_unavailable". Other 404 bodies, a 403, and a 500 with a valid manifest give the
  // generic unreachable text. A non-JSON 404 and an empty 204 fail in decoding. A 203 succeeds.
  // For next, a manifest with no simulator or with classic is refused, while classic accepts
  // either.
  const Case cases[] = {
      {SimulatorId::next, Body::json(R"({"error": "release_unavailable", "detail": "later"})", 404), {}, false},
      {SimulatorId::next, Body::text("<html>Not Found</html>", 404, "text/html"), "error decoding response body"},
      {SimulatorId::next, Body::json(R"({"error": "not_found"})", 404), "Could not reach the update server."},
      {SimulatorId::next, Body::json(R"({"error": 404})", 404), "Could not reach the update server."},
      {SimulatorId::next, Body::json(R"(["release_unavailable"])", 404), "Could not reach the update server."},
      {SimulatorId::next, Body::json(manifest_text(R"("simulator": "next", )"), 500),
       "Could not reach the update server."},
      {SimulatorId::next, Body::json(R"({"error": "release_unavailable"})", 403), "Could not reach the update server."},
      {SimulatorId::next, Body::json(manifest_text(R"("simulator": "next", )"), 203), {}, true},
      {SimulatorId::next, Body::json("", 204), "error decoding response body"},
      {SimulatorId::next, Body::json(manifest_text("")),
       "The update server has not enabled Talvenor Next yet. Please try again shortly."},
      {SimulatorId::next, Body::json(manifest_text(R"("simulator": "classic", )")),
       "The update server has not enabled Talvenor Next yet. Please try again shortly."},
      {SimulatorId::classic, Body::json(manifest_text("")), {}, true},
      {SimulatorId::classic, Body::json(manifest_text(R"("simulator": "next", )")), {}, true},
      {SimulatorId::next, Body::json(R"({"simulator": "next", "version": "3.0", "downloadUrl": "u"})"),
       "error decoding response body"},
      {SimulatorId::next,
       Body::json(R"({"simulator": "next", "version": "3.0", "downloadUrl": "u", "sizeBytes": "10"})"),
       "error decoding response body"},
      {SimulatorId::next,
       Body::json(R"({"simulator": "next", "version": "3.0", "downloadUrl": "u", "sizeBytes": -10})"),
       "error decoding response body"},
      {SimulatorId::next, Body::text("not json"), "error decoding response body"},
      {SimulatorId::next, truncated, "request or response body error"},
      {SimulatorId::next, redirected, {}, true},
  };
  for (const Case& c : cases) {
    game_.set_manifest_reply(c.simulator, c.reply);
    auto answer = fetch_manifest(app_, c.simulator);
    const std::string label =
        std::string(simulator_name(c.simulator)) + " " + std::to_string(c.reply.status) + " " + c.reply.bytes;
    if (c.failure) {
      ASSERT_FALSE(answer) << label;
      EXPECT_EQ(answer.error(), *c.failure) << label;
    } else {
      ASSERT_TRUE(answer) << label << ": " << answer.error();
      // The answer holds an optional manifest, and has_value tells a release apart from an
      // answered "no release".
      EXPECT_EQ(answer->has_value(), c.release) << label;
    }
  }
}

TEST_F(FetchManifestTest, RequestNamesPlatformAndSimulatorAndCarriesNoCredentials) {
  game_.set_manifest_reply(SimulatorId::classic, Body::json(manifest_text("")));
  // With no simulator given, the query names next, as the first request shows.
  ASSERT_TRUE(fetch_manifest(app_, std::nullopt));
  ASSERT_TRUE(fetch_manifest(app_, SimulatorId::classic));
  const auto requests = game_.manifest_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "platform=windows&simulator=next");
  EXPECT_EQ(requests[1].query, "platform=windows&simulator=classic");
  // The manifest request must go out with no Authorization and no apikey header.
  for (const auto& request : requests) {
    EXPECT_FALSE(request.headers.contains("Authorization"));
    EXPECT_FALSE(request.headers.contains("apikey"));
  }
}

TEST_F(FetchManifestTest, AnEndlessManifestIsCutOff) {
  Body endless = Body::json(manifest_text(R"("simulator": "next", )"));
  endless.declare_length = false;
  // 17 << 20 is 17,825,792 extra bytes sent with no Content-Length. The fetch must stop with a
  // body error rather than read all of them.
  endless.oversize_by = std::uint64_t{17} << 20;
  game_.set_manifest_reply(SimulatorId::next, endless);
  EXPECT_EQ(fetch_manifest(app_, SimulatorId::next).error(), "request or response body error");
}

TEST(FetchManifest, UnreachableServiceGivesTheClientsText) {
  app::ServiceSettings settings;
  // Port 1 on the local host has nothing listening, so the send fails. The answer is the HTTP
  // client's own text, including the full URL with the default simulator.
  settings.game_base_url = "http://127.0.0.1:1";
  app::App app(settings, {}, std::make_shared<app::TaskRuntime>(1));
  auto answer = fetch_manifest(app, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "error sending request for url (http://127.0.0.1:1/launcher/manifest?platform=windows&simulator=next)");
}

// The command as the page calls it.
TEST_F(FetchManifestTest, GetManifestCommand) {
  // dispatch returns true when the command is known. get() blocks until the responder has been
  // called with ok and a value.
  const auto call = [this](const char* arguments) {
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto reply = std::make_shared<app::Responder>([promise](bool ok, const Json& value) {
      promise->set_value({ok, value});
    });
    EXPECT_TRUE(app::command_router().dispatch(app_, {"get_manifest", Json::parse(arguments), reply}));
    return promise->get_future().get();
  };

  // Before anything is published for next, the command answers ok with null, meaning no release.
  EXPECT_EQ(call("{}"), std::make_pair(true, Json(nullptr)));

  // publish returns the manifest JSON the stub now serves, so the command's answer must match it
  // once compacted.
  const Json published = game_.publish(SimulatorId::next, "4.1", "package bytes");
  auto [ok, value] = call(R"({"simulator": null})");
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(to_compact(value), to_compact(published));

  // The unknown key is dropped from the answer, and the missing optional fields come back as null
  // or [].
  game_.set_manifest_reply(SimulatorId::next, Body::json(manifest_text(R"("simulator": "next", "unknown": 1, )")));
  std::tie(ok, value) = call(R"({"simulator": {"next": null}})");
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(to_compact(value),
            R"({"simulator":"next","version":"3.0","downloadUrl":"https://cdn/p.zip","sizeBytes":10,"sha256":null,)"
            R"("shellVersion":null,"content":[],"patchNotes":null})");

  // A bad simulator argument is rejected before any request, and the reader's text is wrapped with
  // the argument and command names.
  std::tie(ok, value) = call(R"({"simulator": "Next"})");
  EXPECT_FALSE(ok);
  EXPECT_EQ(
      value,
      "invalid args `simulator` for command `get_manifest`: unknown variant `Next`, expected `classic` or `next`");

  // A 502 with a plain-text body gives the same generic text as the other failed statuses.
  game_.set_manifest_reply(SimulatorId::classic, Body::text("down", 502));
  std::tie(ok, value) = call(R"({"simulator": "classic"})");
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Could not reach the update server.");
}

}  // namespace
}  // namespace talvenor::install

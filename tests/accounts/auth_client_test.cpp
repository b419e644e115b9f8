#include "accounts/auth_client.hpp"

#include <gtest/gtest.h>

#include "account_fixture.hpp"

namespace talvenor::testing {
namespace {

using accounts::auth_error_message;

// Order is error_description, msg, error. A key that is present decides even when its value is
// unusable: error_description 7 or null gives "Authentication failed (400)." instead of falling
// through to msg or error. An empty msg yields an empty text. Keys outside the three (message,
// code) and replies that are not objects give the generic text with the status.
TEST(AuthErrorMessage, TheFirstPresentKeyDecides) {
  const std::tuple<int, const char*, const char*> cases[] = {
      {400, R"({"error_description": "Invalid login credentials", "msg": "m", "error": "e"})",
       "Invalid login credentials"},
      {400, R"({"error_description": 7, "msg": "a string"})", "Authentication failed (400)."},
      {400, R"({"error_description": null, "error": "e"})", "Authentication failed (400)."},
      {422, R"({"msg": ""})", ""},
      {422, R"({"code": 422, "error_code": "weak_password", "msg": "Password should be at least 6 characters."})",
       "Password should be at least 6 characters."},
      {400, R"({"msg": {"text": "x"}, "error": "e"})", "Authentication failed (400)."},
      {429, R"({"error": "over_request_rate_limit"})", "over_request_rate_limit"},
      {401, R"([])", "Authentication failed (401)."},
      {401, R"(null)", "Authentication failed (401)."},
      {500, R"({"message": "No API key found in request"})", "Authentication failed (500)."},
      {401, R"(["error_description"])", "Authentication failed (401)."},
  };
  for (const auto& [status, reply, expected] : cases) {
    EXPECT_EQ(auth_error_message(static_cast<std::uint16_t>(status), *parse_json(reply)), expected) << reply;
  }
}

// Only Unicode White_Space at either end is removed, including NBSP, EM SPACE, NEL and IDEOGRAPHIC
// SPACE; inner spaces and letter case stay as they are, and input made only of white space becomes
// empty.
TEST(TrimEmail, OnlyUnicodeWhiteSpaceAtTheEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  pilot@example.com\t", "pilot@example.com"},
      {"\u00a0\u2003pilot@example.com\u3000\u2029\n", "pilot@example.com"},
      {"\u0085Pilot@Example.COM\u202f", "Pilot@Example.COM"},
      {"pi lot@exa\u2003mple.com", "pi lot@exa\u2003mple.com"},
      // Not White_Space: zero-width space, byte-order mark, Mongolian vowel separator.
      {"\u200bpilot@example.com\ufeff", "\u200bpilot@example.com\ufeff"},
      {"\u180epilot@example.com", "\u180epilot@example.com"},
      {" \t\r\n ", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(accounts::trim_email(input), expected) << input;
}

class AuthClientTest : public AccountTest {};

TEST_F(AuthClientTest, RequestsCarryTheKeyAndCompactBodiesInByteOrder) {
  auth_.add_user("pilot@example.com", " secret ");
  // The email is trimmed before it is sent, but the password keeps its spaces byte for byte.
  ASSERT_TRUE(accounts::password_grant(app_.services(), "  pilot@example.com\t", " secret "));
  // The signup is refused because "pw" is under six characters, yet its request is still recorded
  // and checked below.
  ASSERT_FALSE(accounts::signup_request(app_.services(), "\u2003new@example.com ", "pw"));
  ASSERT_TRUE(accounts::recovery_request(app_.services(), " pilot@example.com"));
  // An empty refresh token is still sent and fails rather than being refused before sending.
  ASSERT_FALSE(accounts::refresh_token_grant(app_.services(), "", "pilot@example.com"));

  const auto token = auth_.requests_to("/auth/v1/token");
  // Two token requests, in the order they were sent: the password grant, then the refresh grant.
  ASSERT_EQ(token.size(), 2u);
  EXPECT_EQ(token[0].query, "grant_type=password");
  EXPECT_EQ(token[0].body, R"({"email":"pilot@example.com","password":" secret "})");
  EXPECT_EQ(token[1].query, "grant_type=refresh_token");
  // Bodies are compact JSON with keys in the order they were written, not sorted.
  EXPECT_EQ(token[1].body, R"({"refresh_token":""})");
  const auto signup = auth_.requests_to("/auth/v1/signup");
  ASSERT_EQ(signup.size(), 1u);
  EXPECT_EQ(signup[0].body, R"({"email":"new@example.com","password":"pw"})");
  const auto recover = auth_.requests_to("/auth/v1/recover");
  ASSERT_EQ(recover.size(), 1u);
  // The redirect target is the service settings' password reset URL, sent as it is.
  EXPECT_EQ(recover[0].query, "redirect_to=https://talvenor.example/reset-password");
  EXPECT_EQ(recover[0].body, R"({"email":"pilot@example.com"})");

  // Every request is a POST carrying the publishable key as apikey, a JSON content type and no
  // Authorization header.
  for (const auto& request : {token[0], token[1], signup[0], recover[0]}) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.find("apikey")->second, stand_in_publishable_key);
    EXPECT_TRUE(request.headers.find("Content-Type")->second.starts_with("application/json"));
    EXPECT_EQ(request.headers.count("Authorization"), 0u);
  }
}

TEST_F(AuthClientTest, ServiceRefusalsGiveTheServiceText) {
  auth_.add_user("taken@example.com", "long enough");
  const auto& services = app_.services();
  EXPECT_EQ(accounts::signup_request(services, "new@example.com", "short").error(),
            "Password should be at least 6 characters.");
  EXPECT_EQ(accounts::signup_request(services, "taken@example.com", "long enough").error(), "User already registered");
  EXPECT_EQ(accounts::password_grant(services, "taken@example.com", "wrong").error(), "Invalid login credentials");
  // The older error form must still give the same text, because auth_error_message reads several
  // keys.
  auth_.set_error_form(AuthService::ErrorForm::older);
  EXPECT_EQ(accounts::password_grant(services, "taken@example.com", "wrong").error(), "Invalid login credentials");
  auth_.rate_limit_next(1);
  EXPECT_EQ(accounts::password_grant(services, "taken@example.com", "long enough").error(),
            "Request rate limit reached");
  // Refresh refusals of any kind read as an expired session of that account.
  EXPECT_EQ(accounts::refresh_token_grant(services, "never-issued", "Taken@example.com").error(),
            "The session for Taken@example.com expired. Please sign in again.");

  app::ServiceSettings without_key = services;
  without_key.auth_publishable_key.clear();
  // Without a key the service refuses with 401, whose reply gives the generic text with that
  // status.
  EXPECT_EQ(accounts::password_grant(without_key, "taken@example.com", "long enough").error(),
            "Authentication failed (401).");
  // Recovery succeeds whoever asks; only a refused request fails it.
  EXPECT_TRUE(accounts::recovery_request(services, "nobody@example.com"));
  // A refused recovery request always gives this fixed text, never the service's own message.
  EXPECT_EQ(accounts::recovery_request(without_key, "nobody@example.com").error(),
            "Could not send the reset email. Check the address.");
}

// Replies the stand-in would never give, served by hand.
TEST_F(AuthClientTest, StatusAndBodyBoundaries) {
  LoopbackServer odd;
  app::ServiceSettings services = app_.services();
  services.auth_base_url = odd.base_url();
  const auto answer = [&odd](int status, const std::string& body, const std::string& type = "application/json") {
    for (const char* path : {"/auth/v1/token", "/auth/v1/signup", "/auth/v1/recover"}) {
      odd.on("POST", path, [=](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, type);
      });
    }
  };

  // Any status from 200 to 299 counts as success, whatever the body holds.
  answer(299, R"({"anything": true})");
  EXPECT_TRUE(accounts::password_grant(services, "a@b.c", "pw"));
  // At 300 the call fails, and msg becomes the error text.
  answer(300, R"({"msg": "moved"})");
  EXPECT_EQ(accounts::signup_request(services, "a@b.c", "pw").error(), "moved");
  // A failing reply that is not JSON gives the decoding text, and for a refresh grant too, not the
  // expired-session text.
  answer(503, "<html><body>Service Unavailable</body></html>", "text/html");
  EXPECT_EQ(accounts::password_grant(services, "a@b.c", "pw").error(), "error decoding response body");
  EXPECT_EQ(accounts::refresh_token_grant(services, "t", "a@b.c").error(), "error decoding response body");
  answer(200, "not json at all", "text/plain");
  EXPECT_EQ(accounts::signup_request(services, "a@b.c", "pw").error(), "error decoding response body");
  // Recovery succeeds on this 200 even though the body is not JSON, since it only reads the
  // status.
  EXPECT_TRUE(accounts::recovery_request(services, "a@b.c"));
  answer(400, "");
  EXPECT_EQ(accounts::recovery_request(services, "a@b.c").error(),
            "Could not send the reset email. Check the address.");
}

TEST_F(AuthClientTest, AnUnreachableServiceGivesTheClientText) {
  app::ServiceSettings services = app_.services();
  // Port 1 on loopback is used where the test expects nothing to answer.
  services.auth_base_url = "http://127.0.0.1:1";
  const auto failed = accounts::password_grant(services, "a@b.c", "pw");
  ASSERT_FALSE(failed);
  // The send error names the full URL, query included.
  EXPECT_EQ(failed.error(), "error sending request for url (http://127.0.0.1:1/auth/v1/token?grant_type=password)");
  // rfind with position 0 checks only that the text starts with the send-error prefix.
  EXPECT_EQ(accounts::recovery_request(services, "a@b.c").error().rfind("error sending request for url (", 0), 0u);
}

}  // namespace
}  // namespace talvenor::testing

/*
 * Exercises the launcher's account commands (sign_up, sign_in, switch_account, remove_account,
 * sign_out, reset_password) against a fake auth service, checking each answer's ok flag and value
 * and what lands in the saved config and current session. CommandsTest adds small helpers that
 * build the JSON arguments, and expect_answer checks both fields of an Answer. Tests change the
 * fake service (confirmation mode, rate limits, error form, stalled grants) or the saved config
 * between calls, so each step depends on the state the earlier ones left.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "account_fixture.hpp"
#include "accounts/account_actions.hpp"
#include "accounts/saved_tokens.hpp"
#include "platform/clock.hpp"

namespace talvenor::testing {
namespace {

using namespace std::chrono_literals;

class CommandsTest : public AccountTest {
 protected:
  Answer sign_up(const std::string& email, const std::string& password, bool remember) {
    // remember goes as a JSON boolean; the router refuses a string, as the sign_in test shows.
    return call("sign_up", {{"email", email}, {"password", password}, {"remember", remember}});
  }
  Answer switch_to(const std::string& email, std::optional<std::string> password = std::nullopt) {
    Json args = {{"email", email}};
    // With no password the key is left out rather than sent as null; the explicit null form is
    // checked separately in SwitchWithoutAPassword.
    if (password) args["password"] = *password;
    return call("switch_account", args);
  }
  // Counts every request the fake service has had at the token endpoint; tests compare counts
  // before and after to prove no grant or refresh was tried.
  std::size_t token_requests() { return auth_.requests_to("/auth/v1/token").size(); }
};

void expect_answer(const Answer& answer, bool ok, const Json& value) {
  // Streaming the value means a wrong ok flag also shows the error text.
  EXPECT_EQ(answer.ok, ok) << answer.value;
  EXPECT_EQ(answer.value, value);
}

TEST_F(CommandsTest, SignUpInBothConfirmationModes) {
  // The spaces around the address are trimmed before it is stored, as the config and session
  // checks show.
  expect_answer(sign_up(" new@example.com ", "long enough", true), true, "signed_in");
  EXPECT_EQ(config().active_email, "new@example.com");
  EXPECT_EQ(session()->email, "new@example.com");

  auth_.set_confirmation_required(true);
  // With confirmation required, nothing joins the roster or becomes active, so the count stays 1
  // and the first account stays active.
  expect_answer(sign_up("later@example.com", "long enough", true), true, "confirm");
  EXPECT_EQ(config().accounts.size(), 1u);
  EXPECT_EQ(config().active_email, "new@example.com");

  // The same address is refused with the service's text, even though the first sign-up only
  // awaited confirmation.
  expect_answer(sign_up("later@example.com", "long enough", false), false, "User already registered");
  expect_answer(sign_up("weak@example.com", "123", false), false, "Password should be at least 6 characters.");
  // Only the next request hits the limit.
  auth_.rate_limit_next(1);
  expect_answer(sign_up("fast@example.com", "long enough", false), false, "Request rate limit reached");
}

TEST_F(CommandsTest, SignUpRepliesThatAreNoSession) {
  LoopbackServer odd;
  app::ServiceSettings services = app_.services();
  services.auth_base_url = odd.base_url();
  // A separate App aimed at a loopback server that answers signup with arbitrary bodies;
  // accounts::sign_up is called on it directly, without the router.
  app::App app(services, {}, std::make_shared<app::TaskRuntime>(2));
  app.manage(std::make_shared<accounts::Sessions>());
  app.manage(std::make_shared<app::AuthActivity>());
  // A null access_token is a failure, while a body that is not an object is read as awaiting
  // confirmation.
  const std::pair<const char*, Result<std::string>> cases[] = {
      {R"({"access_token": null, "user": {"email": "a@b.c"}})", fail("no session returned")},
      {R"([{"access_token": "x"}])", std::string("confirm")},
      {R"("access_token")", std::string("confirm")},
  };
  for (const auto& [reply, expected] : cases) {
    // The handler is registered again for each case; the reply pointer is captured by copy.
    odd.on("POST", "/auth/v1/signup", [reply](const httplib::Request&, httplib::Response& response) {
      response.set_content(reply, "application/json");
    });
    EXPECT_EQ(accounts::sign_up(app, "a@b.c", "pw", true), expected) << reply;
  }
  EXPECT_TRUE(config().accounts.empty());
}

TEST_F(CommandsTest, SignInAnswersTheAddressAsTheServiceWritesIt) {
  auth_.add_user("pilot@example.com", "password");
  // The answer is the address as the service writes it, trimmed and lower-cased, not as typed.
  expect_answer(sign_in("  PILOT@Example.com\t", "password", false), true, "pilot@example.com");
  EXPECT_EQ(config().accounts.front().email, "pilot@example.com");
  expect_answer(sign_in("pilot@example.com", "wrong", true), false, "Invalid login credentials");
  // The older error form must give the same message.
  auth_.set_error_form(AuthService::ErrorForm::older);
  expect_answer(sign_in("pilot@example.com", "wrong", true), false, "Invalid login credentials");
  // Argument failures are the router's and reach no service.
  const auto before = token_requests();
  expect_answer(call("sign_in", {{"email", "pilot@example.com"}, {"password", "password"}, {"remember", "true"}}),
                false,
                "invalid args `remember` for command `sign_in`: invalid type: string \"true\", expected a boolean");
  expect_answer(call("sign_in", Json::object()), false,
                "invalid args `email` for command `sign_in`: command sign_in missing required key email");
  EXPECT_EQ(token_requests(), before);
}

TEST_F(CommandsTest, SwitchWithoutAPassword) {
  auth_.add_user("kept@x.y", "password");
  auth_.add_user("plain@x.y", "password");
  ASSERT_TRUE(sign_in("kept@x.y", "password", true).ok);
  ASSERT_TRUE(sign_in("plain@x.y", "password", false).ok);

  expect_answer(switch_to("nobody@x.y"), false, "That account is not on this device.");
  // Lookup is case-sensitive: a differently cased address is not found.
  expect_answer(switch_to("KEPT@x.y"), false, "That account is not on this device.");

  // The current session's account answers without a request, whatever its expiry.
  auto expired = *session();
  expired.expires_at = 0;
  set_session(expired);
  auto before = token_requests();
  expect_answer(switch_to("plain@x.y"), true, "plain@x.y");
  EXPECT_EQ(token_requests(), before);

  // A remembered account refreshes from its saved token.
  expect_answer(switch_to("kept@x.y"), true, "kept@x.y");
  // Exactly one refresh request, spending kept's saved token.
  EXPECT_EQ(token_requests(), before + 1);
  EXPECT_EQ(session()->email, "kept@x.y");
  EXPECT_EQ(config().active_email, "kept@x.y");

  // Not remembered: its password is needed, even with a token in the file.
  app::Config edited = config();
  edited.accounts[1].refresh_token = auth_.issued_refresh_tokens().back();
  save(edited);
  expect_answer(switch_to("plain@x.y"), false, "password_required");
  // An explicit null password counts as none.
  expect_answer(call("switch_account", {{"email", "plain@x.y"}, {"password", nullptr}}), false, "password_required");

  // A refused refresh: the expiry text, and the chosen account stays active.
  edited = config();
  edited.accounts[0].refresh_token = "rt-never-issued";
  save(edited);
  // The session now belongs to plain, so the switch to kept has to refresh.
  set_session(accounts::Session{"plain@x.y", "at", "", platform::unix_now() + 3600});
  expect_answer(switch_to("kept@x.y"), false, "The session for kept@x.y expired. Please sign in again.");
  // The chosen account is made active before the refresh is refused.
  EXPECT_EQ(config().active_email, "kept@x.y");
}

TEST_F(CommandsTest, SwitchWithAPasswordKeepsTheSavedRememberFlag) {
  auth_.add_user("kept@x.y", "password");
  auth_.add_user("plain@x.y", "password");
  ASSERT_TRUE(sign_in("kept@x.y", "password", true).ok);
  ASSERT_TRUE(sign_in("plain@x.y", "password", false).ok);
  // The session is for an address outside the roster, so neither switch can answer from it.
  set_session(accounts::Session{"someone@x.y", "at", "rt", platform::unix_now() + 3600});

  expect_answer(switch_to("plain@x.y", "wrong"), false, "Invalid login credentials");
  // An empty password is still sent and refused, not treated as no password.
  expect_answer(switch_to("plain@x.y", ""), false, "Invalid login credentials");
  expect_answer(switch_to("plain@x.y", "password"), true, "plain@x.y");
  EXPECT_FALSE(config().accounts[1].remember);
  // A password switch keeps the saved remember flag false and stores no token.
  EXPECT_FALSE(config().accounts[1].refresh_token);
  expect_answer(switch_to("kept@x.y", "password"), true, "kept@x.y");
  EXPECT_TRUE(config().accounts[0].remember);
  // The saved token opens to the newest refresh token the service issued.
  EXPECT_EQ(accounts::saved_token_of(app_, config().accounts[0]), auth_.issued_refresh_tokens().back());
}

TEST_F(CommandsTest, RemoveAndSignOut) {
  for (const char* email : {"a@x.y", "b@x.y", "c@x.y"}) {
    auth_.add_user(email, "password");
    ASSERT_TRUE(sign_in(email, "password", true).ok);
  }
  // Removing another account keeps the active one and its session.
  expect_answer(call("remove_account", {{"email", "a@x.y"}}), true, nullptr);
  EXPECT_EQ(config().active_email, "c@x.y");
  // Roster order is a, b, c; c signed in last and is active.
  EXPECT_TRUE(session());
  // Removing the active one makes the first remaining active, with no session.
  expect_answer(call("remove_account", {{"email", "c@x.y"}}), true, nullptr);
  EXPECT_EQ(config().active_email, "b@x.y");
  EXPECT_FALSE(session());
  // An unknown address is no error; the file is saved unchanged.
  const std::string file = config_file_text();
  expect_answer(call("remove_account", {{"email", "zzz@x.y"}}), true, nullptr);
  EXPECT_EQ(config_file_text(), file);

  ASSERT_TRUE(switch_to("b@x.y").ok);
  ASSERT_TRUE(session());
  // sign_out clears the session and saved token but keeps the remember flag and the active email,
  // so the next switch needs a password.
  expect_answer(call("sign_out"), true, nullptr);
  EXPECT_FALSE(session());
  EXPECT_EQ(config().active_email, "b@x.y");
  EXPECT_TRUE(config().accounts[0].remember);
  EXPECT_FALSE(config().accounts[0].refresh_token);
  expect_answer(switch_to("b@x.y"), false, "password_required");
  // A second sign_out with no session still succeeds.
  expect_answer(call("sign_out"), true, nullptr);

  expect_answer(call("remove_account", {{"email", "b@x.y"}}), true, nullptr);
  EXPECT_TRUE(config().accounts.empty());
  // Removing the last account leaves no active email.
  EXPECT_FALSE(config().active_email);

  // With nobody active, sign_out leaves a session alone.
  set_session(accounts::Session{"b@x.y", "at", "rt", 0});
  expect_answer(call("sign_out"), true, nullptr);
  EXPECT_TRUE(session());
}

TEST_F(CommandsTest, ResetPasswordRunsWhileASignInWaits) {
  auth_.add_user("pilot@x.y", "password");
  // The service holds grants until released, so the sign-in task blocks inside its request.
  auth_.stall_password_grants();
  auto stalled = send("sign_in", {{"email", "pilot@x.y"}, {"password", "password"}, {"remember", true}});
  ASSERT_TRUE(auth_.wait_for_stalled_grant(10min));
  // Queued behind the stalled sign-in, and not answered before it.
  auto queued = send("sign_out");

  // reset_password must not queue behind the stalled sign-in the way sign_out does.
  auto reset = send("reset_password", {{"email", "pilot@x.y"}});
  // Answered while the sign-in still waits (its grant is held until released below).
  expect_answer(reset.get(), true, nullptr);
  EXPECT_EQ(queued.wait_for(0s), std::future_status::timeout);

  auth_.release_password_grants();
  expect_answer(stalled.get(), true, "pilot@x.y");
  expect_answer(queued.get(), true, nullptr);
  // sign_out ran only after the sign-in finished, so the session it made is gone.
  EXPECT_FALSE(session());
}

}  // namespace
}  // namespace talvenor::testing

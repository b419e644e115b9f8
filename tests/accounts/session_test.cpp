/*
 * Checks the session rules: reading the expiry and access token from a token reply, choosing
 * between the access and refresh token by a sixty-second margin, storing a session and its account
 * in the saved roster, and getting a current access token, refreshing when needed. Pure functions
 * are tested directly; the rest use SessionTest, whose auth_ service issues single-use refresh
 * tokens, logs requests and counts reused tokens. Saved tokens are compared after saved_token_of
 * opens them, not as written in the config. Several tests hold the config lock or seed the roster
 * by hand to reach refresh, rotation and save failures in a known order.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "accounts/auth_client.hpp"
#include "accounts/saved_tokens.hpp"
#include "accounts/session_store.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"

namespace talvenor::testing {
namespace {

using accounts::Session;

TEST(Expiry, WholeNumbersOnlyAndAnHourByDefault) {
  constexpr std::uint64_t now = 1'800'000'000;
  // expires_at wins when it is a whole number, even 0; otherwise a whole expires_in is added to
  // now; fractions, exponent forms such as 1e3, negatives, strings, an overflowing 2^64 and a
  // non-object reply fall back to now plus 3600, and now plus 2^64-1 saturates at the maximum.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"expires_at": 1900000000, "expires_in": 5})", 1'900'000'000},
      {R"({"expires_at": 0})", 0},
      {R"({"expires_in": 120})", now + 120},
      {R"({})", now + 3600},
      {R"({"expires_in": 3600.0})", now + 3600},
      {R"({"expires_in": 1e3})", now + 3600},
      {R"({"expires_at": 1.9e9, "expires_in": 120})", now + 120},
      {R"({"expires_at": 1900000000.5})", now + 3600},
      {R"({"expires_at": -1, "expires_in": -5})", now + 3600},
      {R"({"expires_at": 18446744073709551616, "expires_in": 18446744073709551615})",
       18'446'744'073'709'551'615u},  // saturates rather than wrapping
      {R"({"expires_at": 18446744073709551615})", 18'446'744'073'709'551'615u},
      {R"({"expires_at": "1900000000", "expires_in": null})", now + 3600},
      {R"([1900000000])", now + 3600},
  };
  for (const auto& [reply, expected] : cases)
    EXPECT_EQ(accounts::expiry_of(*parse_json(reply), now), expected) << reply;
  // A clock before 1970 reads as 0, so only the lifetime counts.
  EXPECT_EQ(accounts::expiry_of(*parse_json(R"({"expires_in": 120})"), 0), 120u);
}

TEST(AccessToken, OnlyANonEmptyString) {
  // Null, a number, an empty string, a missing key, or a reply that is not an object each give the
  // same error.
  for (const char* reply : {R"({"access_token": null})", R"({"access_token": 5})", R"({"access_token": ""})", R"({})",
                            R"(["access_token"])", R"("access_token")"}) {
    EXPECT_EQ(accounts::access_token_of(*parse_json(reply)).error(), "no session returned") << reply;
  }
  EXPECT_EQ(*accounts::access_token_of(*parse_json(R"({"access_token": "at"})")), "at");
}

TEST(SessionTokens, UsableWhileMoreThanSixtySecondsRemain) {
  constexpr std::uint64_t now = 1'800'000'000;
  const Session session{"a@example.com", "access", "refresh", 0};
  // With now fixed, expires_at now+61 yields only the access token while now+60 and a past time
  // yield only the refresh token; an e-mail differing in case or a trailing space yields neither.
  const std::tuple<std::uint64_t, const char*, std::optional<std::string>, std::optional<std::string>> cases[] = {
      {now + 61, "a@example.com", "access", std::nullopt},
      {now + 60, "a@example.com", std::nullopt, "refresh"},
      {now - 5, "a@example.com", std::nullopt, "refresh"},
      {now + 3600, "A@example.com", std::nullopt, std::nullopt},  // another account's session
      {now + 3600, "a@example.com ", std::nullopt, std::nullopt},
  };
  for (const auto& [expires_at, active, access, refresh] : cases) {
    Session s = session;
    s.expires_at = expires_at;
    const auto tokens = accounts::session_tokens_for(s, active, now);
    EXPECT_EQ(tokens.access_token, access) << expires_at << " " << active;
    EXPECT_EQ(tokens.refresh_token, refresh) << expires_at << " " << active;
  }
  // An empty refresh token is still handed back as an empty string, not as none; only a missing
  // session gives none.
  Session empty_refresh = session;
  empty_refresh.refresh_token.clear();
  EXPECT_EQ(accounts::session_tokens_for(empty_refresh, "a@example.com", now).refresh_token, "");
  EXPECT_FALSE(accounts::session_tokens_for(std::nullopt, "a@example.com", now).refresh_token);
}

class SessionTest : public AccountTest {
 protected:
  Result<std::string> store(const std::string& reply, bool remember, const std::string& asked) {
    return accounts::store_session(app_, *parse_json(reply), remember, asked);
  }
  std::vector<app::Account> roster() { return config().accounts; }
  // Opens the account's saved token, recording a test failure and giving none when it cannot be
  // opened.
  std::optional<std::string> opened_token(const app::Account& account) {
    auto opened = accounts::saved_token_of(app_, account);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : std::nullopt;
  }
};

TEST_F(SessionTest, StoringASessionRecordsTheAccount) {
  const auto before = platform::unix_now();
  ASSERT_EQ(*store(R"({"access_token": "at1", "refresh_token": "rt1", "expires_in": 120})", true, "pilot@example.com"),
            "pilot@example.com");
  const auto stored = session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, "pilot@example.com");
  EXPECT_EQ(stored->access_token, "at1");
  EXPECT_EQ(stored->refresh_token, "rt1");
  // The expiry is bracketed by the clock read before and after, since store_session reads the time
  // itself.
  EXPECT_GE(stored->expires_at, before + 120);
  EXPECT_LE(stored->expires_at, platform::unix_now() + 120);
  const auto accounts = roster();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_TRUE(accounts[0].remember);
  EXPECT_EQ(opened_token(accounts[0]), "rt1");
  EXPECT_EQ(config().active_email, "pilot@example.com");

  // The reply's user e-mail wins over the asked one, even when it differs only in case.
  ASSERT_EQ(*store(R"({"access_token": "at2", "user": {"email": "other@example.com"}})", false, "OTHER@example.com"),
            "other@example.com");
  EXPECT_EQ(session()->email, "other@example.com");
  // Stored without remember and with no refresh token in the reply, the session holds an empty
  // refresh token.
  EXPECT_EQ(session()->refresh_token, "");
  // A user without a string e-mail, or an empty one, as the reply writes it.
  EXPECT_EQ(*store(R"({"access_token": "at3", "user": {"email": 5}})", false, "asked@example.com"),
            "asked@example.com");
  // An empty user e-mail in the reply is kept, so the stored address is empty rather than the
  // asked one.
  EXPECT_EQ(*store(R"({"access_token": "at4", "user": {"email": ""}})", false, "asked@example.com"), "");
}

TEST_F(SessionTest, ARefusedReplyLeavesEverythingAsItWas) {
  ASSERT_TRUE(store(R"({"access_token": "at1", "refresh_token": "rt1"})", true, "pilot@example.com"));
  const std::string file = config_file_text();
  for (const char* reply : {R"({"access_token": null, "refresh_token": "x"})", R"({"access_token": ""})", "[]"}) {
    EXPECT_EQ(store(reply, true, "new@example.com").error(), "no session returned");
  }
  EXPECT_EQ(session()->access_token, "at1");
  // Comparing the whole config text shows a refused reply writes nothing, not even a reordering.
  EXPECT_EQ(config_file_text(), file);
}

TEST_F(SessionTest, RosterUpdates) {
  struct Step {
    const char* reply;
    bool remember;
    const char* email;
  };
  // Each row: the steps taken, then the roster expected as (email, remember, token or null).
  using Row = std::tuple<std::string, bool, std::optional<std::string>>;
  const std::pair<std::vector<Step>, std::vector<Row>> cases[] = {
      {{{R"({"access_token":"a","refresh_token":"r1"})", true, "one@x.y"},
        {R"({"access_token":"a","refresh_token":"r2"})", true, "two@x.y"},
        {R"({"access_token":"a","refresh_token":"r3"})", true, "one@x.y"}},
       {{"one@x.y", true, "r3"}, {"two@x.y", true, "r2"}}},
      // Without remember the saved token goes.
      {{{R"({"access_token":"a","refresh_token":"r1"})", true, "one@x.y"},
        {R"({"access_token":"a","refresh_token":"r2"})", false, "one@x.y"}},
       {{"one@x.y", false, std::nullopt}}},
      // Remember with no token, or an empty one, saves null.
      {{{R"({"access_token":"a"})", true, "one@x.y"}, {R"({"access_token":"a","refresh_token":""})", true, "two@x.y"}},
       {{"one@x.y", true, std::nullopt}, {"two@x.y", true, std::nullopt}}},
      // Case and white space make another account.
      {{{R"({"access_token":"a","refresh_token":"r1"})", true, "one@x.y"},
        {R"({"access_token":"a","refresh_token":"r2"})", true, "One@x.y"}},
       {{"one@x.y", true, "r1"}, {"One@x.y", true, "r2"}}},
  };
  for (const auto& [steps, expected] : cases) {
    // Each case starts from an empty config so rosters from earlier cases cannot carry over.
    save(app::Config{});
    for (const auto& step : steps) ASSERT_TRUE(store(step.reply, step.remember, step.email));
    const auto accounts = roster();
    ASSERT_EQ(accounts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(accounts[i].email, std::get<0>(expected[i]));
      EXPECT_EQ(accounts[i].remember, std::get<1>(expected[i]));
      // Presence is compared first, because only a saved token can be opened.
      EXPECT_EQ(accounts[i].refresh_token.has_value(), std::get<2>(expected[i]).has_value());
      if (accounts[i].refresh_token) {
        EXPECT_EQ(opened_token(accounts[i]), std::get<2>(expected[i]));
      }
    }
    // Whichever account was stored last becomes the active one.
    EXPECT_EQ(config().active_email, steps.back().email);
  }
}

TEST_F(SessionTest, DuplicateEntriesFirstUpdatedAllRemoved) {
  app::Config seeded;
  seeded.accounts = {{"dup@x.y", false, std::nullopt}, {"other@x.y", true, "o"}, {"dup@x.y", true, "kept"}};
  save(seeded);
  ASSERT_TRUE(accounts::upsert_active_account(app_, "dup@x.y", true, "fresh"));
  auto accounts = roster();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(opened_token(accounts[0]), "fresh");
  EXPECT_EQ(opened_token(accounts[2]), "kept");
  accounts::remove_saved_account(accounts, "dup@x.y");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].email, "other@x.y");

  app::Config config_value;
  config_value.accounts = {{"a@x.y", false, std::nullopt}, {"b@x.y", true, "t"}};
  // active_account points into the config's own list and is null when active_email is unset or
  // matches no entry.
  EXPECT_EQ(accounts::active_account(config_value), nullptr);
  config_value.active_email = "b@x.y";
  EXPECT_EQ(accounts::active_account(config_value), &config_value.accounts[1]);
  config_value.active_email = "c@x.y";
  EXPECT_EQ(accounts::active_account(config_value), nullptr);
}

TEST_F(SessionTest, CurrentAccessToken) {
  EXPECT_EQ(accounts::current_access_token(app_).error(), "Not signed in.");

  app::Config seeded;
  seeded.accounts = {{"nopw@x.y", false, std::nullopt}};
  seeded.active_email = "nopw@x.y";
  save(seeded);
  // An active account with no saved token asks for the password before any request is made.
  EXPECT_EQ(accounts::current_access_token(app_).error(), "Enter the password for nopw@x.y to sign in.");

  // A session of another account is ignored and the active account's saved token is used.
  auth_.add_user("pilot@x.y", "password");
  ASSERT_TRUE(accounts::password_grant(app_.services(), "pilot@x.y", "password"));  // issues a refresh token
  // The last issued token is the one the password grant just made.
  const std::string saved = auth_.issued_refresh_tokens().back();
  ASSERT_TRUE(accounts::upsert_active_account(app_, "pilot@x.y", true, saved));
  set_session(Session{"nopw@x.y", "foreign", "foreign-refresh", platform::unix_now() + 3600});
  const auto token = accounts::current_access_token(app_);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(auth_.user_of_access_token(*token), "pilot@x.y");
  // The refresh request carries the saved token, not the foreign session's refresh token.
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").back().body, R"({"refresh_token":")" + saved + R"("})");
  // The refresh replaced the session and the saved token.
  EXPECT_EQ(session()->email, "pilot@x.y");
  const std::string rotated = auth_.issued_refresh_tokens().back();
  EXPECT_EQ(opened_token(roster()[1]), rotated);

  // A usable session answers without a request.
  const auto requests = auth_.requests_to("/auth/v1/token").size();
  EXPECT_EQ(*accounts::current_access_token(app_), *token);
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").size(), requests);

  // Expired with an empty refresh token: refreshed with the empty token, not the saved one.
  set_session(Session{"pilot@x.y", "old", "", platform::unix_now() + 10});
  EXPECT_EQ(accounts::current_access_token(app_).error(), "The session for pilot@x.y expired. Please sign in again.");
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").back().body, R"({"refresh_token":""})");
  // Nothing was cleared by the failure.
  EXPECT_EQ(session()->access_token, "old");
  EXPECT_EQ(opened_token(roster()[1]), rotated);
}

// A save that another launcher keeps waiting during a refresh: the active account's refreshed
// session still takes the place of the old one, whose refresh token is spent. (A session of
// another account waits for the save: IpcAccountsTest.AHeldSettingsLock...) The next refresh
// sends the session's token, not the spent one still saved, and saves its successor.
TEST_F(SessionTest, AFailedSaveKeepsTheActiveAccountsRefreshedSession) {
  auth_.add_user("first@x.y", "password");
  ASSERT_EQ(sign_in("first@x.y", "password", true).value, "first@x.y");
  const Session first = *session();
  // Ten seconds to expiry forces a refresh on the next call.
  set_session(Session{first.email, first.access_token, first.refresh_token, platform::unix_now() + 10});
  // Holding the config lock stands for another launcher saving, so the refreshed session cannot be
  // written.
  std::optional<platform::FileLock> other = platform::FileLock::try_lock(home_.app_config_dir() / "config.json.lock");
  ASSERT_TRUE(other->held());
  const std::string busy = "Another Talvenor Launcher is changing the settings. Try again.";

  // The service has already rotated the token, yet the call fails with the busy text because the
  // save could not run.
  EXPECT_EQ(accounts::current_access_token(app_).error(), busy);
  const std::string rotated = auth_.issued_refresh_tokens().back();
  EXPECT_NE(rotated, first.refresh_token);
  other.reset();
  // The in-memory session took the rotated token despite the failed save, since the saved token is
  // now spent.
  EXPECT_EQ(session()->refresh_token, rotated);
  const auto requests = auth_.requests_to("/auth/v1/token").size();
  const auto token = accounts::current_access_token(app_);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(auth_.user_of_access_token(*token), "first@x.y");
  // No new token request: the session refreshed earlier is still usable.
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").size(), requests);
  EXPECT_EQ(config().active_email, "first@x.y");
  EXPECT_EQ(roster().size(), 1u);

  // Forcing another refresh shows it sends the session's rotated token, not the spent one still
  // saved, and that the save of its successor now succeeds.
  set_session(Session{first.email, *token, rotated, platform::unix_now() + 10});
  ASSERT_TRUE(accounts::current_access_token(app_));
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").back().body, R"({"refresh_token":")" + rotated + R"("})");
  EXPECT_EQ(opened_token(roster()[0]), auth_.issued_refresh_tokens().back());
  // No reuse at all proves the spent saved token was never sent.
  EXPECT_EQ(auth_.reused_refresh_tokens(), 0);
}

TEST_F(SessionTest, AReusedRefreshTokenIsAnExpiredSession) {
  auth_.add_user("pilot@x.y", "password");
  ASSERT_TRUE(accounts::password_grant(app_.services(), "pilot@x.y", "password"));
  const std::string first = auth_.issued_refresh_tokens().back();
  // Refreshing once spends the first token, so saving it as the active account's token sets up a
  // reuse.
  ASSERT_TRUE(accounts::refresh_token_grant(app_.services(), first, "pilot@x.y"));
  const std::string newest = auth_.issued_refresh_tokens().back();
  ASSERT_TRUE(accounts::upsert_active_account(app_, "pilot@x.y", true, first));
  // The reuse is reported as an expired session, and the saved token is left as it was.
  EXPECT_EQ(accounts::current_access_token(app_).error(), "The session for pilot@x.y expired. Please sign in again.");
  EXPECT_EQ(opened_token(roster()[0]), first);
  // The service took the reuse for a theft: the token that the spending gave is revoked too.
  EXPECT_FALSE(accounts::refresh_token_grant(app_.services(), newest, "pilot@x.y"));
}

}  // namespace
}  // namespace talvenor::testing

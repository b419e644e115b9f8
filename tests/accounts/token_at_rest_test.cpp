#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "account_fixture.hpp"
#include "accounts/auth_client.hpp"
#include "accounts/saved_tokens.hpp"
#include "platform/seal.hpp"
#include "support/ipc_session.hpp"

namespace talvenor::testing {
namespace {

class TokenAtRestTest : public AccountTest {
 protected:
  std::filesystem::path key_file() { return home_.app_local_dir() / "sign-in.key"; }
  std::string stored_token(std::size_t index = 0) { return *config().accounts.at(index).refresh_token; }
  Answer switch_to(const std::string& email) { return call("switch_account", {{"email", email}}); }
};

TEST_F(TokenAtRestTest, ASavedTokenIsSealedAndItsKeyKeptApart) {
  auth_.add_user("pilot@x.y", "password");
  ASSERT_TRUE(sign_in("pilot@x.y", "password", true).ok);
  const std::string token = auth_.issued_refresh_tokens().back();
  const std::string file = config_file_text();
  EXPECT_EQ(file.find(token), std::string::npos) << file;
  EXPECT_TRUE(stored_token().starts_with("sealed-v1:kf:")) << stored_token();
  EXPECT_EQ(accounts::saved_token_of(app_, config().accounts[0]), token);

  struct stat info {};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(home_.app_config_dir() / "sign-in.key"));
  EXPECT_EQ(read_file(key_file()).find(token), std::string::npos);

  // Two seals of one token differ (fresh nonce), and both open.
  const auto again = accounts::seal_refresh_token(app_, token);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, stored_token());
  EXPECT_EQ(accounts::open_saved_token(app_, *again), token);
}

TEST_F(TokenAtRestTest, AnOlderClearTokenIsUsedAndSealedAtTheNextSave) {
  auth_.add_user("pilot@x.y", "password");
  ASSERT_TRUE(accounts::password_grant(app_.services(), "pilot@x.y", "password"));
  const std::string legacy = auth_.issued_refresh_tokens().back();
  // The older single-account layout, as an earlier launcher wrote it.
  write_file(home_.app_config_dir() / "config.json",
             R"({"email": "pilot@x.y", "access_token": "old", "refresh_token": ")" + legacy + R"(", "expires_at": 1})");
  ASSERT_EQ(switch_to("pilot@x.y").value, "pilot@x.y");
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").back().body, R"({"refresh_token":")" + legacy + R"("})");
  EXPECT_TRUE(stored_token().starts_with("sealed-v1:"));

  // A clear token beside others is sealed by any save of the roster.
  app::Config mixed = config();
  mixed.accounts.push_back({"other@x.y", true, "clear-token-of-other"});
  save(mixed);
  EXPECT_EQ(call("remove_account", {{"email", "nobody@x.y"}}).value, nullptr);
  EXPECT_EQ(config_file_text().find("clear-token-of-other"), std::string::npos);
  EXPECT_EQ(accounts::saved_token_of(app_, config().accounts[1]), "clear-token-of-other");
}

TEST_F(TokenAtRestTest, ATokenThatCannotBeOpenedIsNeverSentNorDropped) {
  auth_.add_user("pilot@x.y", "password");
  auth_.add_user("other@x.y", "password");
  ASSERT_TRUE(sign_in("pilot@x.y", "password", true).ok);
  const std::string token = auth_.issued_refresh_tokens().back();
  // Sealed under a key this launcher does not have (the key file was replaced, say).
  const std::string foreign = "sealed-v1:kf:" + *platform::seal_text(platform::random_seal_key(), token);
  app::Config edited = config();
  edited.accounts[0].refresh_token = foreign;
  save(edited);

  // The session still stands, so the switch uses it and keeps the stored text.
  ASSERT_TRUE(switch_to("pilot@x.y").ok);
  EXPECT_EQ(stored_token(), foreign);

  call("sign_out");  // the rule for sign-out drops the token; put the unreadable one back
  edited = config();
  edited.accounts[0].refresh_token = foreign;
  save(edited);
  const auto requests = auth_.requests_to("/auth/v1/token").size();
  EXPECT_EQ(switch_to("pilot@x.y").value, "password_required");
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").size(), requests);

  // Saves for other accounts keep it as it is.
  ASSERT_TRUE(sign_in("other@x.y", "password", true).ok);
  EXPECT_EQ(call("remove_account", {{"email", "nobody@x.y"}}).value, nullptr);
  EXPECT_EQ(stored_token(0), foreign);

  // An undecodable or unknown sealed form counts as unreadable too.
  for (const char* stored : {"sealed-v1:kf:%%%", "sealed-v1:zz:AAAA", "sealed-v1:"}) {
    const auto opened = accounts::open_saved_token(app_, stored);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(*opened) << stored;
  }
  // Signing in again replaces it.
  ASSERT_TRUE(sign_in("pilot@x.y", "password", true).ok);
  EXPECT_EQ(accounts::saved_token_of(app_, config().accounts[0]), auth_.issued_refresh_tokens().back());
}

// A save that a sign-in makes seals what an older launcher left in the clear, whichever account
// signs in and whether or not its own token is kept (first with no key made yet).
TEST_F(TokenAtRestTest, ASignInsSaveSealsAnotherAccountsOlderClearToken) {
  for (const bool remember : {false, true}) {
    const std::string email = remember ? "kept@x.y" : "passing@x.y";
    auth_.add_user(email, "password");
    app::Config older;
    older.accounts = {{"other@x.y", true, "clear-token-of-other"}};
    save(older);
    ASSERT_EQ(sign_in(email, "password", remember).value, email);
    EXPECT_EQ(config_file_text().find("clear-token-of-other"), std::string::npos) << email;
    const app::Config saved = config();
    ASSERT_EQ(saved.accounts.size(), 2u) << email;
    EXPECT_EQ(saved.accounts[0].email, "other@x.y");
    EXPECT_EQ(accounts::saved_token_of(app_, saved.accounts[0]), "clear-token-of-other") << email;
  }
}

// With both folders on one, the key would lie beside the tokens it seals, and a copy of the
// settings folder would carry both: no key is made, and the sign-in that wanted one fails.
TEST_F(TokenAtRestTest, NoKeyIsMadeWhereTheLocalDataFolderIsTheSettingsFolder) {
  auth_.add_user("pilot@x.y", "password");
  setenv("XDG_DATA_HOME", home_.config_home().c_str(), 1);
  const Answer signed_in = sign_in("pilot@x.y", "password", true);
  EXPECT_FALSE(signed_in.ok);
  EXPECT_EQ(signed_in.value,
            "Could not store the sign-in safely: the local application-data folder is the settings folder");
  EXPECT_FALSE(std::filesystem::exists(home_.app_config_dir() / "sign-in.key"));
  EXPECT_TRUE(config().accounts.empty());
}

// Where no credential store runs (here: no session bus at all) there is nothing to unlock, and
// the word says so. It is no expired session either: the page's expiry rule must not take it
// for one and sign the player out, dropping the token.
TEST_F(TokenAtRestTest, ATokenSealedByAStoreThatDoesNotRunIsKeptWithAWordOfWhatToDo) {
  auth_.add_user("pilot@x.y", "password");
  ASSERT_TRUE(sign_in("pilot@x.y", "password", true).ok);
  // As a desktop whose keyring ran when the token was saved wrote it.
  const std::string sealed = "sealed-v1:cs:" + *platform::seal_text(platform::random_seal_key(), "token");
  app::Config edited = config();
  edited.accounts[0].refresh_token = sealed;
  save(edited);
  set_session({});

  const std::string absent =
      "No system keyring is running on this computer. Start your desktop's keyring and try again.";
  EXPECT_EQ(switch_to("pilot@x.y").value, absent);
  EXPECT_EQ(call("get_pilot_record").value, absent);
  std::string lower = absent;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* mark : {"session_expired", "expired", "sign in", "enter the password"}) {
    EXPECT_EQ(lower.find(mark), std::string::npos) << mark;
  }
  EXPECT_EQ(stored_token(), sealed);
}

}  // namespace
}  // namespace talvenor::testing

namespace talvenor::testing {
namespace {

// A key file that other users could read (or write) may have been read: the next launcher
// opens no token with it.
TEST_F(TokenAtRestTest, AKeyFileOthersCanReachIsNotTrusted) {
  auth_.add_user("pilot@x.y", "password");
  ASSERT_TRUE(sign_in("pilot@x.y", "password", true).ok);
  const std::size_t grants = auth_.requests_to("/auth/v1/token").size();
  for (const unsigned mode : {0644u, 0640u, 0604u, 0620u, 0602u}) {
    ASSERT_EQ(::chmod(key_file().c_str(), mode), 0);
    const IpcRun next =
        run_ipc({R"({"id": 1, "cmd": "switch_account", "args": {"email": "pilot@x.y"}})"}, ipc_options());
    EXPECT_NE(next.settled(1).value("value", Json()), "pilot@x.y") << std::oct << mode << " " << next.settled(1);
  }
  EXPECT_EQ(auth_.requests_to("/auth/v1/token").size(), grants);
}

}  // namespace
}  // namespace talvenor::testing

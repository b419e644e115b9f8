// Runs inside its own session bus with an unlocked keyring (see run_with_keyring.sh).

#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "accounts/saved_tokens.hpp"
#include "platform/secrets.hpp"
#include "support/ipc_driver.hpp"

namespace talvenor::testing {
namespace {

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
};

TEST_F(KeyringAccountTest, TheKeyLivesInTheCredentialStoreAcrossRestarts) {
  auth_.add_user("pilot@x.y", "password");
  const auto first = run_ipc(
      {R"({"id": 1, "cmd": "sign_in", "args": {"email": "pilot@x.y", "password": "password", "remember": true}})"},
      ipc_options());
  ASSERT_EQ(first.settled(1)["value"], "pilot@x.y") << first.settled(1);
  const std::string stored = *config().accounts.at(0).refresh_token;
  EXPECT_TRUE(stored.starts_with("sealed-v1:cs:")) << stored;
  EXPECT_EQ(config_file_text().find(auth_.issued_refresh_tokens().back()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.app_local_dir() / "sign-in.key"));

  const auto second = run_ipc(
      {R"({"id": 2, "cmd": "switch_account", "args": {"email": "pilot@x.y"}})", R"({"id": 3, "cmd": "auth_state"})"},
      ipc_options());
  EXPECT_EQ(second.settled(2)["value"], "pilot@x.y") << second.settled(2);
  EXPECT_EQ(second.settled(3)["value"]["email"], "pilot@x.y");
}

}  // namespace
}  // namespace talvenor::testing

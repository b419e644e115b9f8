/*
 * Drives the updater's check and download-and-install commands through an IpcSession, with the
 * fixture's server offering an installer and options() pointing the launcher at that server and at
 * keys_. Each test sends JSON calls built by call() and reads replies with settled() for one id,
 * or rest() for everything still to come. messages() then separates channel messages from call
 * answers. check() must come first, since download_and_install needs the resource id carried in
 * the check's answer.
 */
#include <gtest/gtest.h>

#include "shell/updater/minisign.hpp"
#include "support/ipc_session.hpp"
#include "updater_fixture.hpp"

namespace talvenor::shell::updater {
namespace {

using testing::IpcSession;

// The page's self-update sequence, black-box, through launcher-ipc pointed at the stand-in
// update server and the test's own key.
class UpdaterIpcTest : public UpdaterFixture {
 protected:
  std::vector<std::string> options() const {
    // Both flags are needed: the endpoint sends the check to the fixture's server, and the pubkey
    // setting is the one that keys_.sign() signatures verify against.
    return {"--updater-endpoint", server_.endpoint_template(), "--updater-pubkey", keys_.pubkey_setting()};
  }

  static Json call(int id, const std::string& command, Json args = Json::object()) {
    return {{"id", id}, {"cmd", command}, {"args", std::move(args)}};
  }

  // Asks for an update and answers the offer's resource id.
  static std::uint64_t check(IpcSession& driver) {
    driver.send(call(1, "plugin:updater|check"));
    const auto answer = driver.settled(1);
    // On failure the message shows the raw answer, or "no answer" when settled() returned none.
    // The rid then falls back to 0, so an empty answer is never dereferenced.
    EXPECT_TRUE(answer && (*answer)["ok"] == true) << (answer ? answer->dump() : "no answer");
    return answer ? (*answer)["value"].value("rid", std::uint64_t{0}) : 0;
  }

  static Json download_and_install(int id, std::uint64_t rid) {
    // The onEvent argument names channel 5, and messages() expects every channel line to carry
    // that number.
    return call(id, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", {{"$channel", 5}}}});
  }

  // The channel's messages, in order.
  static std::vector<Json> messages(const std::vector<Json>& lines) {
    std::vector<Json> found;
    for (const auto& line : lines) {
      // Lines without a channel key are call answers and are skipped here.
      if (line.contains("channel")) {
        EXPECT_EQ(line["channel"], 5);
        found.push_back(line["message"]);
      }
    }
    return found;
  }
};

TEST_F(UpdaterIpcTest, AnAcceptedUpdateStartsTheInstallerAndEndsTheDriver) {
  const auto size = testing::read_file(installer_).size();
  server_.serve_installer(chunked(testing::read_file(installer_)));
  server_.offer("1.2.0", keys_.sign(installer_));

  IpcSession driver(options());
  const auto rid = check(driver);
  driver.send(download_and_install(2, rid));
  // The successful install ends the driver, so the lines gathered here are all it wrote after the
  // check.
  const auto lines = driver.rest();
  EXPECT_EQ(driver.wait_exit(), 0);
  EXPECT_EQ(wait_for_record(), "/P\n/R\n");

  const auto progress = messages(lines);
  // Needs at least Started, one Progress and Finished.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(progress.back(), (Json{{"event", "Finished"}}));
  std::uint64_t bytes = 0;
  // Every message between the first and the last must be Progress, and their chunk lengths must
  // add up to the installer's size. For example, chunks of 4 and 3 bytes for a 7-byte file sum to
  // 7.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["event"], "Progress");
    bytes += progress[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(bytes, size);
  // Call 2 never gets an answer, because the driver exits after starting the installer.
  for (const auto& line : lines) EXPECT_FALSE(line.contains("id") && line["id"] == 2) << "the call never settles";
}

TEST_F(UpdaterIpcTest, AWrongSignatureNeverStartsAnything) {
  const auto other_folder = home_.root() / "other";
  std::filesystem::create_directories(other_folder);
  // A second key pair in its own folder, so its key files do not clash with those of keys_ in the
  // home root.
  const testing::MinisignKeys other(other_folder);
  server_.serve_installer(chunked(testing::read_file(installer_)));
  server_.offer("1.2.0", other.sign(installer_));

  IpcSession driver(options());
  const auto rid = check(driver);
  driver.send(download_and_install(2, rid));
  std::vector<Json> lines;
  // settled() also fills lines with what arrived before the answer, which includes the channel
  // messages.
  const auto answer = driver.settled(2, &lines);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], false);
  EXPECT_TRUE((*answer)["error"].get<std::string>().starts_with("The update was signed with key ")) << *answer;
  // The download completes before verification refuses it, so Finished is still the last message.
  EXPECT_EQ(messages(lines).back(), (Json{{"event", "Finished"}}));
  EXPECT_EQ(driver.wait_exit(), 0);
  EXPECT_FALSE(a_process_was_started());
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(UpdaterIpcTest, NoUpdateIsNull) {
  // A 204 from the check endpoint becomes ok true with a null value.
  server_.answer_check(204);
  IpcSession driver(options());
  driver.send(call(1, "plugin:updater|check"));
  EXPECT_EQ(driver.settled(1), (Json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
}

// The self-updater's endpoint is the game service's base URL followed by the template, so
// moving the game service moves the update check with it.
TEST_F(UpdaterIpcTest, TheGameBaseUrlMovesTheUpdateCheck) {
  server_.answer_check(204);
  IpcSession driver({"--game-base-url", server_.http.base_url(), "--updater-pubkey", keys_.pubkey_setting()});
  driver.send(call(1, "plugin:updater|check"));
  EXPECT_EQ(driver.settled(1), (Json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
  // Without --updater-endpoint, the check goes to the base URL followed by the filled-in template,
  // here for version 1.1.0.
  EXPECT_EQ(server_.http.requests_to("/launcher/update/windows/x86_64/1.1.0").size(), 1u);
}

}  // namespace
}  // namespace talvenor::shell::updater

// Each step of a durable save refused by the system, through launcher-ipc with the failing
// calls preloaded: the settings file (a change of the install location) and the install's
// swap of the game folder. Up to the settings file's rename, the command answers the system's
// text and nothing counts as saved; after it, the change has happened and is answered so.

#include <gtest/gtest.h>

#include <functional>

#include "command_fixture.hpp"
#include "support/ipc_session.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;

class DurableSave : public CommandFixture {
 protected:
  std::vector<std::string> options() { return {"--game-base-url", service_.base_url()}; }

  // The one answer of `request` from a driver whose calls fail as `settings` say, and the
  // calls it refused.
  std::pair<Json, std::string> run_failing(const Json& request, std::vector<std::string> settings) {
    const fs::path refused = home_.root() / "refused-calls.log";
    fs::remove(refused);
    settings.push_back("TALVENOR_FAILED_CALLS_LOG=" + refused.native());
    testing::IpcSession driver(options(), testing::failing_calls_environment(std::move(settings)));
    driver.send(request);
    const auto answer = driver.settled(request["id"], nullptr, std::chrono::minutes(5));
    return {answer.value_or(Json()), testing::read_file(refused)};
  }
};

TEST_F(DurableSave, ASettingsSaveWhoseStepFailsAnswersTheSystemsTextAndSavesNothing) {
  sign_in();
  const std::string before = testing::read_file(home_.app_config_dir() / "config.json");
  const struct {
    const char* step;
    std::vector<std::string> settings;
    const char* refused;
    const char* error;
  } cases[] = {
      {"the file's flush",
       {"TALVENOR_FAIL_FSYNC_FILE=5", "TALVENOR_FAIL_PATH=config.json"},
       "fsync file\n",
       "Input/output error (os error 5)"},
      {"the rename",
       {"TALVENOR_FAIL_RENAME=13", "TALVENOR_FAIL_PATH=config.json"},
       "rename\n",
       "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    const Json choose{
        {"id", 1}, {"cmd", "set_install_location"}, {"args", {{"parent", (home_.root() / "Games").native()}}}};
    const auto [answer, refused] = run_failing(choose, c.settings);
    EXPECT_EQ(answer, (Json{{"id", 1}, {"ok", false}, {"error", c.error}})) << c.step;
    EXPECT_EQ(refused, c.refused) << c.step;
    EXPECT_EQ(testing::read_file(home_.app_config_dir() / "config.json"), before) << c.step;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home_.app_config_dir())) ++entries;
    EXPECT_EQ(entries, 2u) << c.step << ": only config.json and its lock file";
  }
}

// The settings folder's flush comes after the rename: the new file has its name and every
// later load reads it, so the command answers the change it made (the flush is tried once
// more, and only noted on the error stream).
TEST_F(DurableSave, AFolderFlushThatFailsAfterTheRenameAnswersTheChange) {
  publish(SimulatorId::next, "2.0", next_package("v2"));
  const fs::path chosen = home_.root() / "Games/Talvenor Next";
  const struct {
    const char* command;
    Json args;
    Json value;
    std::function<bool(const app::Config&)> took_effect;
  } cases[] = {
      {"set_install_location",
       {{"parent", (home_.root() / "Games").native()}},
       chosen.native(),
       [&](const app::Config& c) { return c.next.install_root == chosen; }},
      {"install_update", Json::object(), "2.0", [](const app::Config& c) { return c.next.installed_version == "2.0"; }},
      {"remove_account",
       {{"email", "second@example.com"}},
       nullptr,
       [](const app::Config& c) { return c.accounts.size() == 1 && c.accounts[0].email == "pilot@example.com"; }},
      {"sign_out", Json::object(), nullptr,
       [](const app::Config& c) { return c.accounts.size() == 1 && !c.accounts[0].refresh_token; }},
  };
  change_config([](app::Config& c) {
    c.accounts = {app::Account{"pilot@example.com", true, "saved refresh token"},
                  app::Account{"second@example.com", false, std::nullopt}};
    c.active_email = "pilot@example.com";
  });
  for (const auto& c : cases) {
    const Json request{{"id", 1}, {"cmd", c.command}, {"args", c.args}};
    const auto [answer, refused] =
        run_failing(request, {"TALVENOR_FAIL_FSYNC_FOLDER=5", "TALVENOR_FAIL_PATH=" + home_.app_config_dir().native()});
    EXPECT_EQ(answer, (Json{{"id", 1}, {"ok", true}, {"value", c.value}})) << c.command;
    EXPECT_TRUE(refused.starts_with("fsync folder\nfsync folder\n")) << c.command << ": " << refused;
    EXPECT_TRUE(c.took_effect(config())) << c.command;
  }
}

TEST_F(DurableSave, AnUpdateWhoseSwapStepFailsAnswersTheSystemsTextAndKeepsTheOldGame) {
  sign_in();
  publish(SimulatorId::next, "4.1", next_package("v1"));
  ASSERT_EQ(install_update(app_, SimulatorId::next), "4.1");
  publish(SimulatorId::next, "4.2", next_package("v2"));
  const std::string game = next_folder().native();
  const struct {
    const char* step;
    std::vector<std::string> settings;
    const char* refused;
    std::string error;
  } cases[] = {
      {"the staged tree's flush before the swap",
       {"TALVENOR_FAIL_SYNCFS=5", "TALVENOR_FAIL_PATH=game.next"},
       "syncfs\n",
       "Input/output error (os error 5)"},
      {"moving the old game aside",
       {"TALVENOR_FAIL_RENAME=13", "TALVENOR_FAIL_PATH=game.previous"},
       "rename\n",
       "could not prepare the existing game for update: Permission denied (os error 13)"},
      {"moving the new game in",
       {"TALVENOR_FAIL_RENAME=13", "TALVENOR_FAIL_PATH=/game.next"},
       "rename\n",
       "could not activate the downloaded game: Permission denied (os error 13)"},
      {"the install folder's flush after the swap",
       {"TALVENOR_FAIL_FSYNC_FOLDER=5", "TALVENOR_FAIL_PATH=" + game},
       "fsync folder\n",
       "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    const Json install{{"id", 1}, {"cmd", "install_update"}, {"args", {{"simulator", "next"}}}};
    const auto [answer, refused] = run_failing(install, c.settings);
    EXPECT_EQ(answer, (Json{{"id", 1}, {"ok", false}, {"error", c.error}})) << c.step;
    EXPECT_TRUE(refused.starts_with(c.refused)) << c.step << ": " << refused;
    EXPECT_EQ(record(SimulatorId::next).installed_version, "4.1") << c.step;
  }
}

}  // namespace
}  // namespace talvenor::install

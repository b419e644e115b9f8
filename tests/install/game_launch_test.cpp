/*
 * Tests for launching the game, using a shell script as the game executable; the script records
 * its working folder and each argument in the file named by GAME_LOG, so a test can check exactly
 * what was started. The fixture turns launch_game's completion callback into a blocking call. It
 * also counts callsign requests and notes whether the install flag was held when the callsign was
 * asked. The tests cover each refusal and the order in which the refusals are checked, the handoff
 * file's name and content, failures of the handoff writer, and starting a game that an interrupted
 * swap left aside.
 */
#include "install/game_launch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "command_fixture.hpp"
#include "install/launch_handoff.hpp"
#include "platform/clock.hpp"
#include "platform/durable_file.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The game stand-in writes its working folder and then each argument on a line of its own.
constexpr const char* game_script =
    "#!/bin/sh\n"
    "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$GAME_LOG.tmp\"\n"
    "mv \"$GAME_LOG.tmp\" \"$GAME_LOG\"\n";

// Returns the folder's entries sorted by path. A missing folder gives an empty vector, because the
// error_code overload ends the iteration and the error is never read.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class GameLaunch : public CommandFixture {
 protected:
  // The launched script inherits the process environment, so setting GAME_LOG here reaches it. The
  // final argument 1 replaces any value left by an earlier test.
  GameLaunch() { setenv("GAME_LOG", game_log().c_str(), 1); }

  fs::path game_log() const { return home_.root() / "game.log"; }
  fs::path handoffs() const { return user_data() / "handoffs"; }
  fs::path executable() const { return next_folder() / "game/TalvenorNext.exe"; }

  // The launch checks for the shipping executable beside the script (MissingExecutable fails
  // without it), so both files are written. owner_all makes the script runnable.
  void install_game() {
    write_file(executable(), game_script);
    write_file(next_folder() / "game/TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "");
    fs::permissions(executable(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // Runs the launch with a callsign source that records when it was asked.
  Result<void> launch(std::optional<SimulatorId> simulator = std::nullopt, const std::string& callsign = "Maverick") {
    // The completion callback sets the promise, and get() below blocks until it has been called,
    // so each test reads the launch result in order.
    std::promise<Result<void>> outcome;
    launch_game(
        app_, simulator,
        [this, callsign](const CallsignDone& done) {
          ++callsign_requests_;
          // Records the install flag at the moment the callsign is asked. The start test expects
          // it to be false, which shows the callsign comes before the flag is taken.
          busy_when_asked_ = busy();
          done(callsign);
        },
        [&outcome](Result<void> launched) { outcome.set_value(std::move(launched)); });
    return outcome.get_future().get();
  }

  // The stand-in's lines, once it has written them.
  std::vector<std::string> game_lines() {
    while (!fs::exists(game_log())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The script writes game.log.tmp and renames it, so once game.log exists it already holds
    // every line.
    std::vector<std::string> lines;
    std::istringstream text(read_file(game_log()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // Counts calls to the callsign source. Refused launches must leave it at 0.
  int callsign_requests_ = 0;
  bool busy_when_asked_ = false;
};

// Classic's refusal comes before the sign-in check: the same message appears signed out and signed
// in, and no callsign is ever asked.
TEST_F(GameLaunch, ClassicHasRetiredEvenWhenSignedOut) {
  EXPECT_EQ(launch(SimulatorId::classic).error(), "Classic has retired. Update and launch Talvenor.");
  sign_in();
  install_game();
  EXPECT_EQ(launch(SimulatorId::classic).error(), "Classic has retired. Update and launch Talvenor.");
  EXPECT_EQ(callsign_requests_, 0);
  EXPECT_FALSE(fs::exists(game_log()));
}

// The sign-in check comes before everything else: no callsign is asked, no handoffs folder is
// created and the busy flag is never taken.
TEST_F(GameLaunch, SignInFirstBeforeAnythingElse) {
  install_game();
  EXPECT_EQ(launch().error(), "Sign in first.");
  EXPECT_EQ(callsign_requests_, 0);
  EXPECT_FALSE(fs::exists(handoffs()));
  EXPECT_FALSE(busy());
}

TEST_F(GameLaunch, StartsTheGameWithItsTwoOptionsAndAHandoffFile) {
  sign_in();
  install_game();
  // before and after bracket the launch, so the nanosecond timestamp in the handoff name must fall
  // between them.
  const std::uint64_t before = platform::unix_now_nanos().value();
  ASSERT_TRUE(launch(SimulatorId::next, "abc"));
  const std::uint64_t after = platform::unix_now_nanos().value();
  EXPECT_EQ(callsign_requests_, 1);
  EXPECT_FALSE(busy_when_asked_) << "the callsign is obtained before the busy flag is taken";
  EXPECT_FALSE(busy());

  const std::vector<fs::path> files = files_in(handoffs());
  ASSERT_EQ(files.size(), 1u);
  const fs::path& handoff = files[0];
  EXPECT_EQ(read_file(handoff), R"({"callsign":"abc","schema":"talvenor-launch-v1"})");
  std::smatch name;
  const std::string file_name = handoff.filename().native();
  // The name holds the process id and then the write time, e.g.
  // talvenor-launch-4242-1765850000123456789.json.
  ASSERT_TRUE(std::regex_match(file_name, name, std::regex(R"(talvenor-launch-(\d+)-(\d+)\.json)"))) << file_name;
  EXPECT_EQ(name[1], std::to_string(::getpid()));
  const std::uint64_t written = std::stoull(name[2]);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);

  // The working folder is the canonical game folder. The arguments are exactly -UserDir and
  // -TalvenorLaunchFile, each joined to its value with '='.
  EXPECT_EQ(game_lines(),
            (std::vector<std::string>{fs::canonical(next_folder() / "game").native(),
                                      "-UserDir=" + user_data().native(), "-TalvenorLaunchFile=" + handoff.native()}));
  // The user-data folder keeps the forward slashes of its fixed relative name.
  EXPECT_EQ(game_launch_args(local() / "simulators/next/userdata"),
            std::vector<std::string>{"-UserDir=" + local().native() + "/simulators/next/userdata"});

  // A second Play a moment later starts a second game with a second file.
  fs::remove(game_log());
  // The empty callsign is still written as an empty JSON string. The later write time gives the
  // second launch a second file name.
  ASSERT_TRUE(launch(SimulatorId::next, ""));
  EXPECT_EQ(files_in(handoffs()).size(), 2u);
  EXPECT_EQ(game_lines().size(), 3u);
  for (const fs::path& file : files_in(handoffs())) {
    // Skips the first launch's file, whose content was already checked.
    if (file != handoff) {
      EXPECT_EQ(read_file(file), R"({"callsign":"","schema":"talvenor-launch-v1"})");
    }
  }
}

// try_take holds the flag as a running install would. The refused launch must leave the flag held
// and write no handoff.
TEST_F(GameLaunch, RefusedWhileAnInstallRuns) {
  sign_in();
  install_game();
  ASSERT_TRUE(app_.state<app::InstallActivity>().try_take());
  EXPECT_EQ(launch().error(), "An installation is already in progress. Please wait.");
  EXPECT_TRUE(busy());
  EXPECT_FALSE(fs::exists(handoffs()));
}

TEST_F(GameLaunch, MissingExecutable) {
  sign_in();
  write_file(executable(), game_script);  // no shipping executable beside it
  EXPECT_EQ(launch().error(), "Talvenor Next executable not found. Install its complete game package.");
  EXPECT_FALSE(fs::exists(handoffs()));
  EXPECT_FALSE(busy());
}

TEST_F(GameLaunch, AStartThatFailsTakesItsHandoffFileAlong) {
  sign_in();
  install_game();
  // Without the execute bit, starting fails with EACCES (13), and the handoff written before the
  // start is removed as well.
  fs::permissions(executable(), fs::perms::owner_read | fs::perms::owner_write);  // cannot be run
  EXPECT_EQ(launch().error(), "could not launch the game: Permission denied (os error 13)");
  EXPECT_TRUE(files_in(handoffs()).empty());
  EXPECT_FALSE(busy());
}

TEST_F(GameLaunch, HandoffWriterFailures) {
  // A regular file at the handoffs folder's name makes the folder impossible to prepare.
  write_file(user_data() / "handoffs", "a file in the folder's place");
  EXPECT_EQ(write_launch_handoff(user_data(), "abc").error(), "Cannot prepare the pilot handoff.");

  fs::remove(user_data() / "handoffs");

  // The file is made but its content cannot be written: nothing is left of it.
  Result<fs::path> unsaved;
  {
    // The limit is held only inside this block, so it ends before the checks below read the
    // folder.
    FileSizeLimit nothing_fits(0);
    unsaved = write_launch_handoff(user_data(), "abc");
  }
  EXPECT_EQ(unsaved.error(), "Cannot save the pilot handoff.");
  EXPECT_EQ(files_in(handoffs()), std::vector<fs::path>{});

  // Creation never replaces a file: a second launch within one clock step keeps the first's.
  const fs::path existing = home_.root() / "taken.json";
  write_file(existing, "first");
  // create_file_durably refuses an existing path rather than overwriting it, so two launches with
  // the same name cannot overwrite each other's handoff.
  EXPECT_FALSE(platform::create_file_durably(existing, "second"));
  EXPECT_EQ(read_file(existing), "first");
}

TEST_F(GameLaunch, AGameLeftAsidByAnInterruptedSwapIsStarted) {
  sign_in();
  install_game();
  // Simulates a swap interrupted after the old tree was moved aside. The launch puts game.previous
  // back as game and starts it.
  fs::rename(next_folder() / "game", next_folder() / "game.previous");
  ASSERT_TRUE(launch());
  EXPECT_EQ(game_lines().size(), 3u);
  EXPECT_FALSE(fs::exists(next_folder() / "game.previous"));
}

// Keys appear sorted (callsign before schema) with no spaces. Quote, backslash, tab, newline and
// control bytes are escaped, while non-ASCII characters and </> pass through unchanged.
TEST(LaunchHandoff, ContentIsCompactSortedAndEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", R"({"callsign":"abc","schema":"talvenor-launch-v1"})"},
      {"", R"({"callsign":"","schema":"talvenor-launch-v1"})"},
      {"say \"hi\" \\ now", R"({"callsign":"say \"hi\" \\ now","schema":"talvenor-launch-v1"})"},
      {"tab\tline\n\x01", R"({"callsign":"tab\tline\n\u0001","schema":"talvenor-launch-v1"})"},
      {"Ünï ✈ </>", "{\"callsign\":\"Ünï ✈ </>\",\"schema\":\"talvenor-launch-v1\"}"},
  };
  for (const auto& [callsign, text] : cases) EXPECT_EQ(launch_handoff_text(callsign), text) << callsign;
  EXPECT_EQ(launch_handoff_name(4242, 1765850000123456789ull), "talvenor-launch-4242-1765850000123456789.json");
}

}  // namespace
}  // namespace talvenor::install

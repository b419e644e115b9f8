/*
 * Tests for the settings file: the exact text a save writes, reading older and array layouts, the
 * reader's error texts, setting damaged files aside, the cross-process settings lock, saves that
 * survive a kill, and clean-up of temporary copies. The ConfigTest fixture reads with load, which
 * holds only the in-process config_lock. It saves with save, which first takes the change lock and
 * then calls save_config while that lock is still held. Tests that fork or spawn threads call
 * lock_config_for_change and save_config directly, so they can control when each process takes its
 * turn.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/file_lock.hpp"
#include "support/open_counter.hpp"
#include "support/temp_home.hpp"

namespace talvenor::app {
namespace {

using testing::read_file;
using testing::write_file;

// The exact bytes a default Config saves to: two-space indent, every null kept, the classic
// record's fields at the top level and next nested, and no trailing newline. Tests compare whole
// strings, so any change of layout shows here.
constexpr const char* default_text =
    "{\n"
    "  \"accounts\": [],\n"
    "  \"active_email\": null,\n"
    "  \"installed_version\": null,\n"
    "  \"installed_shell_version\": null,\n"
    "  \"install_root\": null,\n"
    "  \"next\": {\n"
    "    \"installed_version\": null,\n"
    "    \"installed_shell_version\": null,\n"
    "    \"install_root\": null\n"
    "  }\n"
    "}";

class ConfigTest : public ::testing::Test {
 protected:
  // No task runtime is given: every config call in these tests runs on the test's own thread, a
  // std::async thread, or a forked child.
  ConfigTest() : app_({}, {}, nullptr) {}

  std::filesystem::path file() const { return home_.app_config_dir() / "config.json"; }

  // Takes only the in-process config_lock, not the folder's lock file, so it never waits for
  // another process.
  Config load() {
    std::lock_guard lock(config_lock());
    return load_config(app_);
  }
  // The returned lock lives until the end of the function, so save_config runs with the change
  // lock held; a busy or failed lock returns its text without touching the file.
  Result<void> save(const Config& config) {
    auto lock = lock_config_for_change(app_);
    if (!lock) return fail(lock.error());
    return save_config(app_, config);
  }

  // The names in the settings folder that start with "config.json.damaged-".
  std::vector<std::filesystem::path> damaged_copies() const {
    std::vector<std::filesystem::path> found;
    // Returns an empty list if the folder does not exist, since directory_iterator would throw on
    // a missing folder.
    if (!std::filesystem::exists(home_.app_config_dir())) return found;
    for (const auto& entry : std::filesystem::directory_iterator(home_.app_config_dir())) {
      if (entry.path().filename().string().starts_with("config.json.damaged-")) found.push_back(entry.path());
    }
    // Sorted, so copies[0] is the same file on every run when only one copy exists.
    std::sort(found.begin(), found.end());
    return found;
  }

  // home_ is declared before app_, so it is built first and destroyed last.
  testing::TempHome home_;
  App app_;
};

TEST_F(ConfigTest, MissingFileLoadsDefaultsAndCreatesTheFolder) {
  // A missing file is not an error: load creates the folder but writes no file.
  EXPECT_EQ(load(), Config{});
  EXPECT_TRUE(std::filesystem::is_directory(home_.app_config_dir()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConfigTest, DefaultConfigIsWrittenExactly) {
  ASSERT_TRUE(save(Config{}));
  EXPECT_EQ(read_file(file()), default_text);
  // config_text produces the same bytes that save writes.
  EXPECT_EQ(config_text(Config{}).value(), default_text);
}

TEST_F(ConfigTest, FullConfigLayout) {
  Config config;
  // The fields are email, remember, refresh_token. The non-ASCII email is written as raw UTF-8,
  // not escaped.
  config.accounts = {{"a@b.c", true, "tok/en"}, {"ü@x.y", false, std::nullopt}};
  config.active_email = "a@b.c";
  // The classic record is written to the top-level keys, and each backslash of its Windows-style
  // root is doubled in the JSON.
  config.classic = {"1.0", std::nullopt, "C:\\Games\\Talvenor"};
  config.next = {"2.0", "2.0-shell", "/home/p/Next \"one\""};
  const std::string expected =
      "{\n"
      "  \"accounts\": [\n"
      "    {\n"
      "      \"email\": \"a@b.c\",\n"
      "      \"remember\": true,\n"
      "      \"refresh_token\": \"tok/en\"\n"
      "    },\n"
      "    {\n"
      "      \"email\": \"ü@x.y\",\n"
      "      \"remember\": false,\n"
      "      \"refresh_token\": null\n"
      "    }\n"
      "  ],\n"
      "  \"active_email\": \"a@b.c\",\n"
      "  \"installed_version\": \"1.0\",\n"
      "  \"installed_shell_version\": null,\n"
      "  \"install_root\": \"C:\\\\Games\\\\Talvenor\",\n"
      "  \"next\": {\n"
      "    \"installed_version\": \"2.0\",\n"
      "    \"installed_shell_version\": \"2.0-shell\",\n"
      "    \"install_root\": \"/home/p/Next \\\"one\\\"\"\n"
      "  }\n"
      "}";
  ASSERT_TRUE(save(config));
  EXPECT_EQ(read_file(file()), expected);
  EXPECT_EQ(load(), config);
}

TEST_F(ConfigTest, InstallRootThatIsNotUtf8RefusesTheSaveAndLeavesTheFile) {
  ASSERT_TRUE(save(Config{}));
  for (const SimulatorId simulator : {SimulatorId::classic, SimulatorId::next}) {
    Config config;
    // A lone 0xff byte is not UTF-8. The save is refused before anything is written, so the file
    // still holds default_text.
    set_installation(config, simulator, {std::nullopt, std::nullopt, std::filesystem::path("/games/\xff")});
    auto saved = save(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(file()), default_text);
  }
}

TEST_F(ConfigTest, OlderLayoutMigrates) {
  struct Case {
    const char* text;
    Config expected;
  };
  // The single-account layout becomes one remembered account that is also active. Its email
  // overrides any active_email. An empty email still migrates, a null email migrates nothing, and
  // when an accounts key is present the older keys are ignored and no account is active.
  const Case cases[] = {
      {R"({"email": "old@x.y", "refresh_token": "r1", "access_token": "a", "expires_at": 5})",
       {{{"old@x.y", true, "r1"}}, "old@x.y", {}, {}}},
      {R"({"email": "old@x.y", "active_email": "other@x.y"})", {{{"old@x.y", true, std::nullopt}}, "old@x.y", {}, {}}},
      {R"({"email": ""})", {{{"", true, std::nullopt}}, "", {}, {}}},
      {R"({"email": null, "refresh_token": "r1"})", {}},
      {R"({"accounts": [{"email": "new@x.y"}], "email": "old@x.y", "refresh_token": "r1"})",
       {{{"new@x.y", false, std::nullopt}}, std::nullopt, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file(), c.text);
    EXPECT_EQ(load(), c.expected);
  }
}

TEST_F(ConfigTest, MigrationIsMadePermanentByTheNextSave) {
  // later_key is unknown, so it is dropped by the save. Migrated text is not treated as damaged,
  // which is why no copy appears.
  write_file(file(), R"({"email": "old@x.y", "refresh_token": "r1", "later_key": [1, 2]})");
  ASSERT_TRUE(save(load()));
  const std::string text = read_file(file());
  EXPECT_EQ(text,
            "{\n  \"accounts\": [\n    {\n      \"email\": \"old@x.y\",\n      \"remember\": true,\n"
            "      \"refresh_token\": \"r1\"\n    }\n  ],\n  \"active_email\": \"old@x.y\",\n"
            "  \"installed_version\": null,\n  \"installed_shell_version\": null,\n  \"install_root\": null,\n"
            "  \"next\": {\n    \"installed_version\": null,\n    \"installed_shell_version\": null,\n"
            "    \"install_root\": null\n  }\n}");
  EXPECT_TRUE(damaged_copies().empty());
}

TEST_F(ConfigTest, ReaderTexts) {
  // The first problem the reader meets gives the text. With two active_email values of the wrong
  // type, the type error comes first; with two null values, the duplicate is reported.
  const std::pair<const char*, const char*> cases[] = {
      {R"([[], null, null])", "invalid length 3, expected struct Config with 10 elements"},
      {R"([[], null])", "invalid length 2, expected struct Config with 10 elements"},
      {R"([])", "invalid length 2, expected struct Config with 10 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct Config"},
      {R"({"next": null})", "invalid type: null, expected struct Installation"},
      {R"({"next": [null, null]})", "invalid length 2, expected struct Installation with 3 elements"},
      {R"({"accounts": null})", "invalid type: null, expected a sequence"},
      {R"({"accounts": [{"remember": true}]})", "missing field `email`"},
      {R"({"accounts": [[]]})", "invalid length 0, expected struct Account with 3 elements"},
      {R"({"accounts": [{"email": "a", "remember": null}]})", "invalid type: null, expected a boolean"},
      {R"({"active_email": 1, "active_email": 2})", "invalid type: integer `1`, expected a string"},
      {R"({"active_email": null, "active_email": null})", "duplicate field `active_email`"},
      {R"({"expires_at": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({} x)", "trailing characters"},
      // Text that is not UTF-8 is refused whole, wherever the bytes are: a lone lead byte, a
      // surrogate, an overlong form, a code point past U+10FFFF.
      {"{\"active_email\": \"\xff\"}", "stream did not contain valid UTF-8"},
      {"{\"x\": \"\xed\xa0\x80\"}", "stream did not contain valid UTF-8"},
      {"{\"x\xc0\xaf\": 1}", "stream did not contain valid UTF-8"},
      {"{\"accounts\": [{\"email\": \"\xf4\x90\x80\x80\"}]}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto config = parse_config(text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), reason);
  }
}

TEST_F(ConfigTest, ArrayFormsLoad) {
  EXPECT_EQ(parse_config(R"([[], null, null, null])").value(), Config{});
  EXPECT_EQ(
      parse_config(R"([[["a@b.c"]], "a@b.c", "1", null, null, ["2", null, "/n"], "x", null, "r", 7])").value(),
      (Config{
          {{"a@b.c", false, std::nullopt}}, "a@b.c", {"1", std::nullopt, std::nullopt}, {"2", std::nullopt, "/n"}}));
  // Eleven elements are one too many and are refused.
  EXPECT_FALSE(parse_config(R"([[], null, null, null, null, {}, null, null, null, null, 1])"));
  // Unknown keys are skipped whatever they hold, repeated or not.
  EXPECT_EQ(parse_config(R"({"x": {"y": [1]}, "x": null, "accounts": []})").value(), Config{});
}

// Every damaged file reads as the defaults and survives the next save beside the new file.
TEST_F(ConfigTest, DamagedFilesAreSetAsideBeforeTheSave) {
  // Each case is damaged in a different way: wrong types, a duplicate key, trailing text, an empty
  // file, a leading byte-order mark, bytes that are not UTF-8, a three-element array, and cut-off
  // JSON.
  const char* cases[] = {
      R"({"next": null})",
      R"({"accounts": null})",
      R"({"accounts": [{"email": "a", "remember": null}]})",
      R"({"active_email": "a", "active_email": "b"})",
      R"({"accounts": []} trailing)",
      "",
      "\xEF\xBB\xBF{}",
      "{\"active_email\": \"\xff\"}",
      "{\"other\": 1, \"x\": \"\xc3\"}",
      "[[], null, null]",
      "{\"accounts\": [",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Clears copies left by the previous case, so that each case counts only its own copy.
    for (const auto& copy : damaged_copies()) std::filesystem::remove(copy);
    write_file(file(), text);
    EXPECT_EQ(load(), Config{});
    Config config;
    config.active_email = "a@b.c";
    ASSERT_TRUE(save(config));
    EXPECT_EQ(load(), config);
    const auto copies = damaged_copies();
    ASSERT_EQ(copies.size(), 1u);
    // The copy keeps the damaged bytes unchanged.
    EXPECT_EQ(read_file(copies[0]), text);
    // Once set aside, the next save writes in place without another copy.
    ASSERT_TRUE(save(config));
    EXPECT_EQ(damaged_copies().size(), 1u);
  }
}

// Another launcher process changes the settings while this one holds a change whose load
// found the file damaged: its change waits, and only the damaged file is set aside, never the
// good file that the other process wrote.
TEST_F(ConfigTest, ADamagedFileIsSetAsideOnlyAsTheChangesOwnLoadFoundIt) {
  write_file(file(), "not json");
  // The pipe holds the child back until the parent already has the change lock and has loaded the
  // damaged file.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    // The one-minute deadline lets the child wait out the parent's whole change instead of failing
    // as busy.
    auto lock = lock_config_for_change(app_, std::chrono::minutes(1));
    if (!lock) _exit(3);
    Config config = load_config(app_);
    config.accounts.push_back({"other@x.y", false, std::nullopt});
    // Exit codes 2, 3 and 4 show which step failed in the child; the parent accepts only 0.
    _exit(save_config(app_, config) ? 0 : 4);
  }
  {
    auto lock = lock_config_for_change(app_);
    ASSERT_TRUE(lock) << lock.error();
    Config config = load_config(app_);
    EXPECT_EQ(config, Config{});
    config.accounts.push_back({"this@x.y", false, std::nullopt});
    testing::OpenCounter tries(file().parent_path() / "config.json.lock");
    ASSERT_EQ(write(go[1], "x", 1), 1);
    // The other process has tried the lock (and found it held) before this change is saved.
    while (tries.take() == 0) std::this_thread::yield();
    ASSERT_TRUE(save_config(app_, config));
  }
  int status = 0;
  waitpid(other, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(go[0]);
  close(go[1]);
  const Config saved = load();
  ASSERT_EQ(saved.accounts.size(), 2u);
  // The parent's account comes first because the child loaded the parent's saved file and added
  // its own account after it.
  EXPECT_EQ(saved.accounts[0].email, "this@x.y");
  EXPECT_EQ(saved.accounts[1].email, "other@x.y");
  const auto copies = damaged_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), "not json");
}

// Another launcher holds the settings folder's lock. A change of this process that waits for it
// keeps the others of this process queued behind it only within their own deadlines, and a
// change on the caller's thread does not queue behind it at all.
TEST_F(ConfigTest, ChangesQueuedBehindOneThatWaitsForAnotherProcessGiveUpByTheirOwnDeadline) {
  std::filesystem::create_directories(home_.app_config_dir());
  const std::filesystem::path lock_file = home_.app_config_dir() / "config.json.lock";
  // Held from this process, this lock plays the part of another launcher holding the folder's
  // lock.
  std::optional<platform::FileLock> other = platform::FileLock::try_lock(lock_file);
  ASSERT_TRUE(other->held());
  testing::OpenCounter tries(lock_file);
  auto waiting = std::async(std::launch::async, [this] {
    auto lock = lock_config_for_change(app_, std::chrono::minutes(1));
    return lock ? std::string() : lock.error();
  });
  // wait_and_take blocks until the lock file has been opened at least once.
  ASSERT_GT(tries.wait_and_take(), 0);  // the first change has its turn and tries the lock

  const std::string busy = "Another Talvenor Launcher is changing the settings. Try again.";
  // This change queues behind the waiting one in this process and gives up once its own 100 ms are
  // over, with the busy text.
  auto queued = lock_config_for_change(app_, std::chrono::milliseconds(100));
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error(), busy);
  // Resets the count, so the next check sees only the opens made by the at-once call.
  tries.take();
  auto at_once = lock_config_for_change_at_once(app_);
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error(), busy);
  // The at-once call fails because a change in this process already holds its turn, and it never
  // opens the lock file.
  EXPECT_EQ(tries.take(), 0);  // it never got to the lock: the queue's holder waits for the other process
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  other.reset();
  // An empty string means the waiting change got the lock once the other holder let go.
  EXPECT_EQ(waiting.get(), "");
  // Free again: a change at once goes through, and tries the lock just once when it is taken.
  EXPECT_TRUE(lock_config_for_change_at_once(app_));
  other = platform::FileLock::try_lock(lock_file);
  ASSERT_TRUE(other->held());
  tries.take();
  at_once = lock_config_for_change_at_once(app_);
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error(), busy);
  // Exactly one open shows that the at-once call tries the lock a single time and does not retry.
  EXPECT_EQ(tries.take(), 1);
}

TEST_F(ConfigTest, SecondDamagedCopyInTheSameSecondGetsAFurtherSuffix) {
  // Three damaged files set aside within moments of each other must each keep a copy, so copies
  // made in the same second need different names.
  for (int round = 0; round < 3; ++round) {
    write_file(file(), "not json");
    load();
    ASSERT_TRUE(save(Config{}));
  }
  const auto copies = damaged_copies();
  for (const auto& copy : copies) EXPECT_EQ(read_file(copy), "not json");
  EXPECT_EQ(copies.size(), 3u);
}

TEST_F(ConfigTest, ReadableFileClearsTheDamagedMark) {
  write_file(file(), "not json");
  load();
  write_file(file(), default_text);
  load();
  // Loading a readable file after a damaged one clears the damaged mark, so this save makes no
  // copy.
  ASSERT_TRUE(save(Config{}));
  EXPECT_TRUE(damaged_copies().empty());
}

TEST_F(ConfigTest, SaveFailsAndWritesNothingWhenTheDamagedFileCannotBeSetAside) {
  write_file(file(), "not json");
  load();
  // A folder the process may read but not change. Root ignores folder permissions, so the
  // save then runs in a child process without them.
  std::filesystem::permissions(home_.app_config_dir(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Result<void> saved;
  // Root ignores the folder's mode, so the child gives the whole tree to uid and gid 65534 and
  // drops to them. The mode then applies, and the child sends back either "saved" or the error
  // text through the pipe.
  if (geteuid() != 0) {
    saved = save(Config{});
  } else {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
        if (lchown(entry.path().c_str(), 65534, 65534) != 0) _exit(2);
      }
      if (chown(home_.root().c_str(), 65534, 65534) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      const auto result = save(Config{});
      const std::string text = result ? "saved" : result.error();
      if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(2);
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    saved = text == "saved" ? Result<void>{} : fail(text);
  }
  // Restores write access before the asserts, so the temporary home can still be removed if one of
  // them fails.
  std::filesystem::permissions(home_.app_config_dir(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(saved);
  // The system's error text and number are kept after the reason.
  EXPECT_EQ(saved.error(), "The settings file is damaged and could not be set aside: Permission denied (os error 13)");
  EXPECT_EQ(read_file(file()), "not json");
}

TEST_F(ConfigTest, UnreadableSettingsFolderFailsTheSaveWithTheSystemText) {
  // A plain file where the settings folder should be.
  write_file(home_.config_home() / "com.talvenor.launcher", "");
  EXPECT_EQ(load(), Config{});
  auto saved = save(Config{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST_F(ConfigTest, SetInstallationReplacesOneRecordWhole) {
  Config config;
  config.classic = {"1", "1s", "/c"};
  config.next = {"2", "2s", "/n"};
  // The record is replaced whole, so the classic shell version and root are gone and the next
  // record is unchanged.
  set_installation(config, SimulatorId::classic, {"1b", std::nullopt, std::nullopt});
  EXPECT_EQ(installation_of(config, SimulatorId::classic), (Installation{"1b", std::nullopt, std::nullopt}));
  EXPECT_EQ(installation_of(config, SimulatorId::next), (Installation{"2", "2s", "/n"}));
  set_installation(config, SimulatorId::next, {});
  EXPECT_EQ(config.next, Installation{});
  EXPECT_EQ(config.classic.installed_version, "1b");
}

// A process killed at any moment of its saves leaves a file that reads back whole: the old
// roster or the new one, never a torn mix.
TEST_F(ConfigTest, KilledInTheMiddleOfSavesTheFileAlwaysParses) {
  // A fixed seed makes the kill times the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Rosters of very different sizes, so that a torn write could not go unseen.
      for (std::size_t n = 0;; n = (n + 37) % 400) {
        Config config;
        for (std::size_t i = 0; i < n; ++i)
          config.accounts.push_back({"pilot" + std::to_string(i) + "@x.y", true, "token"});
        if (!save(config)) _exit(3);
      }
    }
    // The child is killed after a random 0.5 to 20 ms of saving.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 20000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped on its own";
    if (!std::filesystem::exists(file())) continue;  // killed before its first save
    auto config = parse_config(read_file(file()));
    ASSERT_TRUE(config) << "round " << round << ": " << config.error();
    // Emails are checked by position, so a file made from parts of two rosters would fail here.
    for (std::size_t i = 0; i < config->accounts.size(); ++i) {
      ASSERT_EQ(config->accounts[i].email, "pilot" + std::to_string(i) + "@x.y");
    }
  }
  // The copies that killed saves left go with the next save, which no killed save's lock
  // holds up; the lock file stays.
  ASSERT_TRUE(save(Config{}));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home_.app_config_dir())) {
    names.insert(entry.path().filename().native());
  }
  // Only the settings file and the lock file remain; temporary copies left by killed saves are
  // gone.
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "config.json.lock"}));
}

TEST_F(ConfigTest, OnlyTemporaryCopiesOfTheSettingsAreRemoved) {
  // Only names with exactly six letters or digits after "config.json.tmp-" are removed. The kept
  // names differ by length, by another character, by a prefix, or by being a damaged copy.
  const char* stale[] = {"config.json.tmp-AbC123", "config.json.tmp-000000", "config.json.tmp-zzzzzz"};
  const char* kept[] = {"config.json.tmp-AbC12",  "config.json.tmp-AbC1234", "config.json.tmp-AbC-23",
                        "other.json.tmp-AbC123",  "config.json.tmp-",        "config.json.damaged-1700000000",
                        "xconfig.json.tmp-AbC123"};
  for (const char* name : stale) testing::write_file(home_.app_config_dir() / name, "{}");
  for (const char* name : kept) testing::write_file(home_.app_config_dir() / name, "{}");
  ASSERT_TRUE(save(Config{}));
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(home_.app_config_dir() / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(home_.app_config_dir() / name)) << name;
}

}  // namespace
}  // namespace talvenor::app

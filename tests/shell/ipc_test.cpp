/*
 * Tests the launcher's line-based IPC driver by feeding request lines to run_ipc and checking the
 * exit code and the JSON lines it prints back. Each test either compares answers by position
 * through lines or looks them up by request id through settled(i), while events() holds only the
 * emitted-event lines. The cases cover lines that are not valid requests, permission refusals,
 * extension commands that need a desktop, event output, command-line options, argument-reading
 * errors and auth_state. Every test runs inside the IpcTest fixture, whose home_ member is
 * constructed before each test body and destroyed after it.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/ipc_session.hpp"
#include "support/temp_home.hpp"

namespace talvenor::testing {
namespace {

// gtest makes a new IpcTest for each TEST_F, so no test sees another's home_.
class IpcTest : public ::testing::Test {
 protected:
  // No test body names home_; it is held so that its construction and destruction bracket every
  // run_ipc call in a test.
  TempHome home_;
};

// When no id can be read, the answer carries a null id; otherwise the id comes back as sent, even
// as an array or object. Command names must match exactly: "Auth_state" is not found, and
// "auth_state " keeps its trailing space in the error text. Every bad line still gets an answer,
// and the run ends with exit code 0.
TEST_F(IpcTest, LinesThatAreNotRequestsAreAnsweredAndTheDriverGoesOn) {
  const std::pair<std::string, Json> cases[] = {
      {"not json", {{"id", nullptr}, {"ok", false}, {"error", "launcher-ipc: the line is not JSON: expected value"}}},
      {"[1]", {{"id", nullptr}, {"ok", false}, {"error", "launcher-ipc: the line is not a JSON object"}}},
      {R"({"cmd": "auth_state"})", {{"id", nullptr}, {"ok", false}, {"error", "launcher-ipc: the line has no \"id\""}}},
      {R"({"id": [1], "cmd": 5})", {{"id", {1}}, {"ok", false}, {"error", "launcher-ipc: \"cmd\" must be a string"}}},
      {R"({"id": 2, "cmd": "x", "bytes": 1})",
       {{"id", 2}, {"ok", false}, {"error", "launcher-ipc: \"bytes\" must be true or false"}}},
      {R"({"id": 3, "cmd": "x", "bytes": true, "args": {}})",
       {{"id", 3},
        {"ok", false},
        {"error",
         "launcher-ipc: with \"bytes\": true, \"args\" must be a string or an array of numbers from 0 to 255"}}},
      {R"({"id": 4, "cmd": "x", "origin": "elsewhere"})",
       {{"id", 4}, {"ok", false}, {"error", "launcher-ipc: \"origin\" must be \"local\" or \"remote\""}}},
      {R"({"id": 5, "cmd": "x", "window": 1})",
       {{"id", 5}, {"ok", false}, {"error", "launcher-ipc: \"window\" must be a string"}}},
      {R"({"id": {"k": "v"}, "cmd": "no_such_command"})",
       {{"id", {{"k", "v"}}}, {"ok", false}, {"error", "Command no_such_command not found"}}},
      {R"({"id": 6, "cmd": "Auth_state"})", {{"id", 6}, {"ok", false}, {"error", "Command Auth_state not found"}}},
      {R"({"id": 7, "cmd": "auth_state "})", {{"id", 7}, {"ok", false}, {"error", "Command auth_state  not found"}}},
      {R"({"id": 8, "cmd": "sign_in", "origin": "remote"})",
       {{"id", 8}, {"ok", false}, {"error", "Command sign_in not allowed by ACL"}}},
  };
  // The raw texts go in unchanged, so the answer at index i belongs to case i.
  std::vector<std::string> input;
  for (const auto& [line, expected] : cases) input.push_back(line);
  const IpcRun run = run_ipc(input);
  EXPECT_EQ(run.exit_code, 0);
  // ASSERT rather than EXPECT, so the loop below never indexes past the printed lines.
  ASSERT_EQ(run.lines.size(), std::size(cases));
  // Each is answered on the reading thread, so the answers keep the input's order.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(run.lines[i], cases[i].second) << cases[i].first;
}

// Shell and extension commands pass the permission table first, as from the window.
TEST_F(IpcTest, ExtensionCommands) {
  // The requests here carry no id; the loop below stamps one on each. Local, main-window calls to
  // desktop plugins reach the driver and fail for lack of a desktop. A remote origin, another
  // window, or plugin:shell|execute is refused by the permission table first.
  const std::pair<std::string, Json> cases[] = {
      {R"({"cmd": "plugin:opener|open_url", "args": {"url": "https://x.y"}})",
       {{"ok", false}, {"error", "launcher-ipc has no desktop: plugin:opener|open_url needs one"}}},
      {R"({"cmd": "plugin:dialog|open", "args": {"options": {"directory": true}}})",
       {{"ok", false}, {"error", "launcher-ipc has no desktop: plugin:dialog|open needs one"}}},
      {R"({"cmd": "plugin:window|title"})",
       {{"ok", false}, {"error", "launcher-ipc has no desktop: plugin:window|title needs one"}}},
      {R"({"cmd": "plugin:opener|open_url", "origin": "remote", "args": {"url": "https://x.y"}})",
       {{"ok", false}, {"error", "Command plugin:opener|open_url not allowed by ACL"}}},
      {R"({"cmd": "plugin:opener|open_url", "window": "other", "args": {"url": "https://x.y"}})",
       {{"ok", false}, {"error", "Command plugin:opener|open_url not allowed by ACL"}}},
      {R"({"cmd": "plugin:shell|execute", "args": {}})",
       {{"ok", false}, {"error", "Command plugin:shell|execute not allowed by ACL"}}},
      {R"({"cmd": "plugin:app|version"})", {{"ok", true}, {"value", "1.1.0"}}},
      {R"({"cmd": "plugin:app|version", "bytes": true})",
       {{"ok", false}, {"error", "invalid args for command `plugin:app|version`: expected an object"}}},
  };
  std::vector<std::string> input;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // value() expects each literal to parse; the tables are fixed, valid JSON.
    Json line = parse_json(cases[i].first).value();
    // The id is the case index, so answer i can be found by settled(i).
    line["id"] = i;
    input.push_back(to_compact(line));
  }
  const IpcRun run = run_ipc(input);
  EXPECT_EQ(run.exit_code, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The expected answer starts with the id, and the case's keys are copied in after it, giving
    // id plus ok and either error or value.
    Json expected = {{"id", i}};
    for (const auto& [key, value] : cases[i].second.items()) expected[key] = value;
    // Answers are matched by id rather than by position.
    EXPECT_EQ(run.settled(i), expected) << cases[i].first;
  }
}

// Events reach standard output whether or not anything listens.
TEST_F(IpcTest, EmittedEventsArePrinted) {
  // A single emit request: the event line and the call's own answer both appear on standard
  // output.
  const IpcRun run = run_ipc(
      {R"({"id": 1, "cmd": "plugin:event|emit", "args": {"event": "install-progress", "payload": {"phase": "done"}}})"});
  // events() filters out the answer line, leaving exactly the one emitted event.
  ASSERT_EQ(run.events().size(), 1u);
  // The printed event has only the event name and the payload as sent.
  EXPECT_EQ(run.events()[0], (Json{{"event", "install-progress"}, {"payload", {{"phase", "done"}}}}));
  // The emit call itself settles with ok true under id 1.
  EXPECT_EQ(run.settled(1)["ok"], true);
}

TEST_F(IpcTest, EmptyInputExitsAtOnce) {
  // With no input lines, the driver prints nothing and exits 0.
  const IpcRun run = run_ipc({});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.lines.empty());
}

TEST_F(IpcTest, UnknownOptionEndsTheDriver) {
  // Both an unknown option and --auth-base-url with no value following it end the driver with exit
  // code 2.
  EXPECT_EQ(run_ipc({}, {"--no-such-option"}).exit_code, 2);
  EXPECT_EQ(run_ipc({}, {"--auth-base-url"}).exit_code, 2);
  // Known options are accepted both as "--name value" and as "--name=value", and exit 0.
  EXPECT_EQ(run_ipc({}, {"--auth-base-url", "http://127.0.0.1:1", "--game-base-url=http://127.0.0.1:2",
                         "--password-reset-url", "http://x/", "--publishable-key", "k"})
                .exit_code,
            0);
}

// The router's argument texts as the page receives them.
TEST_F(IpcTest, ArgumentReadingTexts) {
  // Each case pairs one request line with the only error text its answer may carry; every answer
  // is expected to have ok false.
  struct Case {
    std::string line;
    std::string error;
  };
  // An array, a plain string or a mis-cased key such as "Email" all count as a missing required
  // key. Simulator variants are accepted only in lowercase. A bytes payload fails for commands
  // that read named keys.
  const Case cases[] = {
      {R"({"cmd": "sign_in", "args": {}})",
       "invalid args `email` for command `sign_in`: command sign_in missing required key email"},
      {R"({"cmd": "sign_in", "args": {"email": "a@b.c", "password": "p", "remember": "true"}})",
       "invalid args `remember` for command `sign_in`: invalid type: string \"true\", expected a boolean"},
      {R"({"cmd": "sign_up", "args": {"email": "a@b.c", "password": "p", "remember": 1}})",
       "invalid args `remember` for command `sign_up`: invalid type: integer `1`, expected a boolean"},
      {R"({"cmd": "sign_in", "args": {"email": null, "password": "p", "remember": true}})",
       "invalid args `email` for command `sign_in`: invalid type: null, expected a string"},
      {R"({"cmd": "sign_in", "args": ["a@b.c", "p", true]})",
       "invalid args `email` for command `sign_in`: command sign_in missing required key email"},
      {R"({"cmd": "sign_in", "bytes": true, "args": "{\"email\": \"a@b.c\"}"})",
       "invalid args `email` for command `sign_in`: command sign_in expected a value for key email but the IPC call "
       "used a bytes payload"},
      {R"({"cmd": "switch_account", "args": {"email": 5}})",
       "invalid args `email` for command `switch_account`: invalid type: integer `5`, expected a string"},
      {R"({"cmd": "switch_account", "args": {"email": "a@b.c", "password": false}})",
       "invalid args `password` for command `switch_account`: invalid type: boolean `false`, expected a string"},
      {R"({"cmd": "remove_account", "args": {"Email": "a@b.c"}})",
       "invalid args `email` for command `remove_account`: command remove_account missing required key email"},
      {R"({"cmd": "reset_password", "args": "a@b.c"})",
       "invalid args `email` for command `reset_password`: command reset_password missing required key email"},
      {R"({"cmd": "get_manifest", "args": {"simulator": "Next"}})",
       "invalid args `simulator` for command `get_manifest`: unknown variant `Next`, expected `classic` or `next`"},
      {R"({"cmd": "install_update", "args": {"simulator": 1}})",
       "invalid args `simulator` for command `install_update`: invalid type: integer `1`, expected string or map"},
      {R"({"cmd": "launch_game", "bytes": true})",
       "invalid args `simulator` for command `launch_game`: command launch_game expected a value for key simulator "
       "but the IPC call used a bytes payload"},
      {R"({"cmd": "set_install_location", "args": {"simulator": "next"}})",
       "invalid args `parent` for command `set_install_location`: command set_install_location missing required key "
       "parent"},
      {R"({"cmd": "set_install_location", "args": {"parent": "/tmp", "simulator": "Classic"}})",
       "invalid args `simulator` for command `set_install_location`: unknown variant `Classic`, expected `classic` or "
       "`next`"},
  };
  std::vector<std::string> input;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The same id stamping as in ExtensionCommands, so case i is answered under id i.
    Json line = parse_json(cases[i].line).value();
    line["id"] = i;
    input.push_back(to_compact(line));
  }
  const IpcRun run = run_ipc(input);
  EXPECT_EQ(run.exit_code, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The whole answer is compared, so an extra or missing field fails the case as well.
    EXPECT_EQ(run.settled(i), (Json{{"id", i}, {"ok", false}, {"error", cases[i].error}})) << cases[i].line;
  }
}

// auth_state reads no argument: whatever the page sends, it answers a view.
TEST_F(IpcTest, AuthStateIgnoresItsArguments) {
  // The three requests send an array, an unrelated object and a raw bytes string as arguments.
  const IpcRun run = run_ipc({R"({"id": 1, "cmd": "auth_state", "args": [1, 2]})",
                              R"({"id": 2, "cmd": "auth_state", "args": {"app": "x"}})",
                              R"({"id": 3, "cmd": "auth_state", "bytes": true, "args": "raw"})"});
  EXPECT_EQ(run.exit_code, 0);
  // Each answer must be ok with an object value; the fields of that view are not checked here.
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(run.settled(id)["ok"], true) << id;
    EXPECT_TRUE(run.settled(id)["value"].is_object()) << id;
  }
}

}  // namespace
}  // namespace talvenor::testing

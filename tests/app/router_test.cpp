/*
 * Tests the command router and the responder. A fixture registers three handlers, each reading its
 * arguments in a fixed order and answering with the first failure, so an error text names the
 * first bad key. call() dispatches one command and blocks on a promise until the handler answers.
 * A second test runs the launcher's real command table while the runtime's worker is held, so a
 * settled reply on return marks an inline command. The last test checks that a responder delivers
 * one answer, or a default rejection when it is dropped.
 */
#include "app/router.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "accounts/sessions.hpp"
#include "core/auth_activity.hpp"
#include "core/install_activity.hpp"
#include "support/temp_home.hpp"

namespace talvenor::app {
namespace {

// What one call delivered: whether the command resolved, and the value or failure text it carried.
struct Answer {
  bool ok;
  Json value;
};

class RouterTest : public ::testing::Test {
 protected:
  // The runtime's workers run the task-placed sign_in while call() blocks the test thread on its
  // future.
  RouterTest() : app_({}, {}, std::make_shared<TaskRuntime>(2)) {
    // Reads email, then password, then remember, and stops at the first that fails; on success it
    // answers with the email exactly as sent.
    router_.add("sign_in", Runs::as_task, [](App&, const Args& args, const Reply& reply) {
      auto email = args.string("email");
      if (!email) return reply->answer(fail(email.error()));
      auto password = args.string("password");
      if (!password) return reply->answer(fail(password.error()));
      auto remember = args.boolean("remember");
      if (!remember) return reply->answer(fail(remember.error()));
      reply->answer(Json(*email));
    });
    // An empty object or a null simulator falls back through simulator_or_next, so both answer
    // "next".
    router_.add("get_manifest", Runs::inline_on_caller, [](App&, const Args& args, const Reply& reply) {
      auto simulator = args.simulator();
      if (!simulator) return reply->answer(fail(simulator.error()));
      reply->answer(Json(simulator_name(simulator_or_next(*simulator))));
    });
    // An absent or null password is not an error and answers JSON null; a string password answers
    // that string.
    router_.add("switch_account", Runs::inline_on_caller, [](App&, const Args& args, const Reply& reply) {
      auto password = args.optional_string("password");
      if (!password) return reply->answer(fail(password.error()));
      reply->answer(*password ? Json(**password) : Json(nullptr));
    });
  }

  // Sends one call and waits for its one answer.
  Answer call(std::string name, Payload payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The callback fills the promise, so future.get() returns once the handler answers, whichever
    // thread it ran on.
    auto reply = std::make_shared<Responder>([promise](bool ok, Json value) {
      promise->set_value({ok, std::move(value)});
    });
    const bool handled = router_.dispatch(app_, CommandCall{std::move(name), std::move(payload), std::move(reply)});
    // The router returns false for a name it does not know; the test then returns a marker instead
    // of waiting on the future.
    if (!handled) return {false, Json("not handled")};
    return future.get();
  }

  App app_;
  Router router_;
};

TEST_F(RouterTest, ArgumentFailureTexts) {
  // An array payload such as [1, 2] has no keys, so it fails on email just like an empty object.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"sign_in", R"({})", "invalid args `email` for command `sign_in`: command sign_in missing required key email"},
      {"sign_in", R"({"email": "a@b.c", "password": "pw", "remember": "true"})",
       "invalid args `remember` for command `sign_in`: invalid type: string \"true\", expected a boolean"},
      {"sign_in", R"({"email": "a@b.c", "password": "pw", "remember": 1})",
       "invalid args `remember` for command `sign_in`: invalid type: integer `1`, expected a boolean"},
      {"sign_in", R"([1, 2])",
       "invalid args `email` for command `sign_in`: command sign_in missing required key email"},
      {"get_manifest", R"({"simulator": "Next"})",
       "invalid args `simulator` for command `get_manifest`: unknown variant `Next`, expected `classic` or `next`"},
      {"switch_account", R"({"password": 5})",
       "invalid args `password` for command `switch_account`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [name, args, text] : cases) {
    const Answer answer = call(name, Json::parse(args));
    EXPECT_FALSE(answer.ok) << name << " " << args;
    EXPECT_EQ(answer.value, Json(text)) << name << " " << args;
  }
}

TEST_F(RouterTest, BytesPayloadFailsTheFirstArgumentRead) {
  // A bytes payload carries no keys, so sign_in fails on email, its first read, and never reaches
  // the later keys.
  const Answer answer = call("sign_in", Bytes{1, 2, 3});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("invalid args `email` for command `sign_in`: command sign_in expected a value for key "
                               "email but the IPC call used a bytes payload"));
}

TEST_F(RouterTest, OptionalArgumentsAndIgnoredKeys) {
  // The unknown key "app" is ignored, and the map form {"classic": null} selects classic.
  EXPECT_EQ(call("get_manifest", Json::object()).value, Json("next"));
  EXPECT_EQ(call("get_manifest", Json::parse(R"({"simulator": null, "app": 1})")).value, Json("next"));
  EXPECT_EQ(call("get_manifest", Json::parse(R"({"simulator": {"classic": null}})")).value, Json("classic"));
  EXPECT_EQ(call("switch_account", Json::parse(R"({"password": null})")).value, Json(nullptr));
  EXPECT_EQ(call("switch_account", Json::object()).value, Json(nullptr));
  // The email is neither trimmed nor case-folded, and an empty password with remember false still
  // reads.
  const Answer signed_in = call("sign_in", Json::parse(R"({"email": " A@b.c ", "password": "", "remember": false})"));
  EXPECT_TRUE(signed_in.ok);
  EXPECT_EQ(signed_in.value, Json(" A@b.c "));
}

TEST_F(RouterTest, NamesMatchExactly) {
  // Names must match in letter case and with no trailing space; any other name is left unhandled.
  EXPECT_EQ(call("Get_manifest", Json::object()).value, Json("not handled"));
  EXPECT_EQ(call("get_manifest ", Json::object()).value, Json("not handled"));
  EXPECT_EQ(command_not_found_text("Auth_state"), "Command Auth_state not found");
}

// Where each command of the launcher's own table runs: an inline command has answered when the
// router returns, a task command only once a worker is free. The runtime's one worker is held,
// so no task can run before the check; a byte payload fails every argument read at once.
TEST(CommandTable, InlineAndTaskPlacement) {
  testing::TempHome home;
  App app({}, {}, std::make_shared<TaskRuntime>(1));
  app.manage(std::make_shared<accounts::Sessions>());
  app.manage(std::make_shared<AuthActivity>());
  app.manage(std::make_shared<InstallActivity>());
  std::promise<void> release;
  // Holds the runtime's one worker until release is set, so each task command dispatched below
  // waits in the queue.
  app.runtime().spawn([held = release.get_future().share()] { held.wait(); });

  const std::pair<const char*, bool> commands[] = {
      {"auth_state", true},      {"set_install_location", true}, {"get_manifest", false},
      {"install_update", false}, {"launch_game", false},         {"sign_up", false},
      {"sign_in", false},        {"switch_account", false},      {"sign_out", false},
      {"remove_account", false}, {"reset_password", false},      {"get_pilot_record", false},
  };
  // Keeps each reply alive beside its future so every command can be awaited after the worker is
  // freed.
  std::vector<std::pair<Reply, std::future<bool>>> replies;
  for (const auto& [name, runs_inline] : commands) {
    auto settled = std::make_shared<std::promise<bool>>();
    auto reply = std::make_shared<Responder>([settled](bool ok, const Json&) { settled->set_value(ok); });
    EXPECT_TRUE(dispatch_command(app, CommandCall{name, Bytes{}, reply})) << name;
    // settled() right after dispatch is true only for commands that ran on the caller's thread.
    EXPECT_EQ(reply->settled(), runs_inline) << name;
    replies.emplace_back(reply, settled->get_future());
  }
  // Letter case counts in the real table too: Auth_state is unknown, so dispatch returns false.
  EXPECT_FALSE(dispatch_command(app, CommandCall{"Auth_state", Json::object(), std::make_shared<Responder>(nullptr)}));

  // Freeing the worker lets the queued task commands run; each must settle within thirty seconds.
  release.set_value();
  for (auto& [reply, settled] : replies)
    EXPECT_EQ(settled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(Responder, SettlesExactlyOnce) {
  std::vector<Json> delivered;
  {
    Responder responder([&](bool, Json value) { delivered.push_back(std::move(value)); });
    // Only the first answer is delivered; the later reject adds nothing.
    responder.resolve(1);
    responder.reject("late");
  }
  {
    // Destroyed without an answer, it rejects once with a fixed text.
    Responder dropped([&](bool ok, Json value) {
      EXPECT_FALSE(ok);
      delivered.push_back(std::move(value));
    });
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], Json(1));
  EXPECT_EQ(delivered[1], Json("The command ended without an answer."));
}

}  // namespace
}  // namespace talvenor::app

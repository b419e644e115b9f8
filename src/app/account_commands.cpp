// The account commands: their arguments, in the order they are read, and where each runs.
// Five of them queue on the account lock; reset_password takes no lock, and so does the
// pilot-record request except while it obtains the access token.

#include <utility>

#include "accounts/account_actions.hpp"
#include "accounts/auth_state.hpp"
#include "accounts/pilot_record.hpp"
#include "app/router.hpp"
#include "core/auth_activity.hpp"

namespace talvenor::app {
namespace {

Result<Json> as_json(Result<std::string> result) {
  if (!result) return fail(result.error());
  return Json(std::move(*result));
}

Result<Json> as_json(Result<void> result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}

// Runs the body once the account lock is free and answers before giving it back.
template <class Body>
void with_account_lock(App& app, const Reply& reply, Body body) {
  // Captures a copy of the shared reply, so the responder stays alive while the body waits in the
  // queue. Captures `app` by reference, so the App must outlive the queued run.
  app.state<AuthActivity>().run_exclusive(app.runtime(),
                                          [&app, reply, body = std::move(body)] { reply->answer(as_json(body(app))); });
}

// sign_up and sign_in read the same three arguments, in this order.
using CredentialsBody = Result<std::string> (*)(const App&, std::string_view, std::string_view, bool);
CommandBody credentials_command(CredentialsBody body) {
  // Arguments are checked in turn. The first one that is missing or of the wrong kind answers with
  // its error, leaves the rest unread and takes no lock.
  return [body](App& app, const Args& args, const Reply& reply) {
    auto email = args.string("email");
    if (!email) return reply->answer(fail(email.error()));
    auto password = args.string("password");
    if (!password) return reply->answer(fail(password.error()));
    auto remember = args.boolean("remember");
    if (!remember) return reply->answer(fail(remember.error()));
    // The queued body holds its own copies of the argument values, not views into `args`.
    with_account_lock(app, reply, [body, email = *email, password = *password, remember = *remember](App& a) {
      return body(a, email, password, remember);
    });
  };
}

void switch_account_command(App& app, const Args& args, const Reply& reply) {
  auto email = args.string("email");
  if (!email) return reply->answer(fail(email.error()));
  // Only a failure to read the password stops the command. Its value, present or absent, goes to
  // switch_account unchanged.
  auto password = args.optional_string("password");
  if (!password) return reply->answer(fail(password.error()));
  with_account_lock(app, reply, [email = *email, password = *password](App& a) {
    return accounts::switch_account(a, email, password);
  });
}

void sign_out_command(App& app, const Args&, const Reply& reply) {
  with_account_lock(app, reply, [](App& a) { return accounts::sign_out(a); });
}

void remove_account_command(App& app, const Args& args, const Reply& reply) {
  auto email = args.string("email");
  if (!email) return reply->answer(fail(email.error()));
  with_account_lock(app, reply, [email = *email](App& a) { return accounts::remove_account(a, email); });
}

void reset_password_command(App& app, const Args& args, const Reply& reply) {
  auto email = args.string("email");
  if (!email) return reply->answer(fail(email.error()));
  // Answers on the task itself, without queuing behind account operations.
  reply->answer(as_json(accounts::reset_password(app, *email)));
}

void auth_state_command(App& app, const Args&, const Reply& reply) {
  // Registered to run inline on the caller, so the answer is sent before this returns.
  reply->answer(accounts::serialize_auth_state(accounts::auth_state(app)));
}

void get_pilot_record_command(App& app, const Args&, const Reply& reply) {
  // The answer comes whenever the fetch calls back. If the callback is never run, the last copy of
  // the reply rejects the call when it is dropped.
  accounts::fetch_pilot_record(app, [reply](Result<accounts::PilotRecord> record) {
    if (!record) return reply->answer(fail(record.error()));
    reply->answer(accounts::pilot_record_json(*record));
  });
}

}  // namespace

void register_account_commands(Router& router) {
  // Every command runs as a task except auth_state.
  router.add("auth_state", Runs::inline_on_caller, auth_state_command);
  router.add("sign_up", Runs::as_task, credentials_command(accounts::sign_up));
  router.add("sign_in", Runs::as_task, credentials_command(accounts::sign_in));
  router.add("switch_account", Runs::as_task, switch_account_command);
  router.add("sign_out", Runs::as_task, sign_out_command);
  router.add("remove_account", Runs::as_task, remove_account_command);
  router.add("reset_password", Runs::as_task, reset_password_command);
  router.add("get_pilot_record", Runs::as_task, get_pilot_record_command);
}

}  // namespace talvenor::app

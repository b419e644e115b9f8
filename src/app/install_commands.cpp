// The commands of game installation and launch: their arguments, in the order they are read,
// and where each runs.

#include "app/pilot_callsign.hpp"
#include "app/router.hpp"
#include "install/game_launch.hpp"
#include "install/install_location.hpp"
#include "install/install_update.hpp"
#include "install/manifest.hpp"

namespace talvenor::app {
namespace {

// A failure's text passes through unchanged; a success becomes a JSON string value, so the
// text-returning install operations answer in the same form as any other JSON result.
Result<Json> as_json(Result<std::string> result) {
  if (!result) return fail(result.error());
  return Json(std::move(*result));
}

// The simulator key is optional: absent or null reaches install_update as an empty optional, and
// only a present value that cannot be read as a simulator fails the call before any install work.
void install_update_command(App& app, const Args& args, const Reply& reply) {
  auto simulator = args.simulator();
  if (!simulator) return reply->answer(fail(simulator.error()));
  reply->answer(as_json(install::install_update(app, *simulator)));
}

void set_install_location_command(App& app, const Args& args, const Reply& reply) {
  // The parent is read before the simulator, so a call that lacks both fails with the parent's
  // error.
  auto parent = args.string("parent");
  if (!parent) return reply->answer(fail(parent.error()));
  auto simulator = args.simulator();
  if (!simulator) return reply->answer(fail(simulator.error()));
  reply->answer(as_json(install::set_install_location(app, *parent, *simulator)));
}

void launch_game_command(App& app, const Args& args, const Reply& reply) {
  auto simulator = args.simulator();
  if (!simulator) return reply->answer(fail(simulator.error()));
  // The answer comes from the launch's completion callback, not from this return; the captured
  // reply copy keeps the reply alive until then, and a successful launch answers JSON null.
  install::launch_game(app, *simulator, pilot_callsign_source(app), [reply](Result<void> launched) {
    if (!launched) return reply->answer(fail(launched.error()));
    reply->answer(Json(nullptr));
  });
}

}  // namespace

void register_install_commands(Router& router) {
  router.add("get_manifest", Runs::as_task, [](App& app, const Args& args, const Reply& reply) {
    auto simulator = args.simulator();
    if (!simulator) return reply->answer(fail(simulator.error()));
    reply->answer(install::get_manifest(app, *simulator));
  });
  router.add("install_update", Runs::as_task, install_update_command);
  // Only set_install_location runs on the delivering thread; the other three commands each run as
  // a runtime task.
  router.add("set_install_location", Runs::inline_on_caller, set_install_location_command);
  router.add("launch_game", Runs::as_task, launch_game_command);
}

}  // namespace talvenor::app

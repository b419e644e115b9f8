// The commands of game installation and launch: their arguments, in the order they are read,
// and where each runs.

#include "app/router.hpp"
#include "install/manifest.hpp"

namespace talvenor::app {

void register_install_commands(Router& router) {
  router.add("get_manifest", Runs::as_task, [](App& app, const Args& args, const Reply& reply) {
    auto simulator = args.simulator();
    if (!simulator) return reply->answer(fail(simulator.error()));
    reply->answer(install::get_manifest(app, *simulator));
  });
}

}  // namespace talvenor::app

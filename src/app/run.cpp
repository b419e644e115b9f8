#include "app/run.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "accounts/sessions.hpp"
#include "app/router.hpp"
#include "app/shell_port.hpp"
#include "core/auth_activity.hpp"
#include "core/install_activity.hpp"

namespace talvenor::app {
namespace {

constexpr std::size_t context_stack_size = std::size_t{8} * 1024 * 1024;

// Written after a failed context builder's own report.
constexpr const char* context_failed_text = "the generated application context failed while it was being built";
constexpr const char* unknown_exception_text =
    "the context builder stopped with an exception that is not a std::exception";

struct ContextJob {
  const ContextBuilder* builder;
  AssetTable assets;
  std::optional<Result<AppContext>> context;
};

// The context thread's entry: builds the context from the asset table it was handed.
void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "app-context");
  // An exception must not leave the thread (that would abort the process): it is the
  // builder's fatal stop, reported like a failed build.
  try {
    job->context = (*job->builder)(job->assets);
  } catch (const std::exception& error) {
    job->context = fail(std::string(error.what()));
  } catch (...) {
    job->context = fail(std::string(unknown_exception_text));
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack, named for its job, and waits for it.
AppContext build_on_context_thread(const ContextBuilder& builder, AssetTable assets) {
  ContextJob job{&builder, assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fatal(fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(created), created));
  }
  if (pthread_join(thread, nullptr) != 0 || !job.context) fatal("threads should not terminate unexpectedly");
  if (!*job.context) {
    std::fprintf(stderr, "%s\n", job.context->error().c_str());
    fatal(context_failed_text);
  }
  return std::move(**job.context);
}

}  // namespace

void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void run_with(const ContextBuilder& context_builder) {
  auto builder = make_shell_builder();

  builder->register_opener(/*link_click_rule=*/true);
  builder->register_dialog();
  builder->register_updater();
  builder->register_process();

  App& app = builder->app();
  app.manage(std::make_shared<accounts::Sessions>());
  app.manage(std::make_shared<AuthActivity>());
  app.manage(std::make_shared<InstallActivity>());

  builder->set_command_handler(dispatch_command);

  AppContext context = build_on_context_thread(context_builder, embedded_asset_table());

  if (auto ran = builder->run(std::move(context)); !ran) {
    fatal("error while running the application: " + ran.error());
  }
}

void run() { run_with(build_app_context); }

}  // namespace talvenor::app

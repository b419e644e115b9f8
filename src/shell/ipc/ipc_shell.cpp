#include "shell/ipc/ipc_shell.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/router.hpp"
#include "shell/call_gate.hpp"
#include "shell/ipc/ipc_protocol.hpp"

namespace talvenor::shell::ipc {
namespace {

constexpr std::string_view no_desktop_format = "launcher-ipc has no desktop: {} needs one";

struct Configuration {
  app::ServiceSettings services = app::ServiceSettings::from_build();
  std::istream* input = nullptr;
  std::ostream* output = nullptr;
};

Configuration& configuration() {
  static Configuration value;
  return value;
}

// The one writer of standard output: whole lines, never interleaved, flushed as written so
// that a test reading the pipe sees each answer when it settles.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// Counts the calls that have not settled yet, so that the end of input can wait for them.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

class IpcShellBuilder final : public app::ShellBuilder {
 public:
  IpcShellBuilder()
      : writer_(std::make_shared<LineWriter>(*configuration().output)),
        app_(
            configuration().services,
            [writer = writer_](std::string_view event, const Json& payload) {
              writer->write(event_line(event, payload));
            },
            std::make_shared<app::TaskRuntime>()) {}

  // The extensions need a desktop; the driver serves none of their commands.
  void register_opener(bool) override {}
  void register_dialog() override {}
  void register_updater() override {}
  void register_process() override {}

  app::App& app() override { return app_; }
  void set_command_handler(app::CommandHandler handler) override { handler_ = std::move(handler); }

  Result<void> run(app::AppContext context) override {
    std::istream& input = *configuration().input;
    for (std::string line; std::getline(input, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      take_line(context, line);
    }
    pending_->wait_idle();
    return {};
  }

 private:
  app::Reply reply_for(Json id) {
    pending_->add();
    return std::make_shared<app::Responder>(
        [writer = writer_, pending = pending_, id = std::move(id)](bool ok, const Json& value) {
          writer->write(settled_line(id, ok, value));
          pending->done();
        });
  }

  void take_line(const app::AppContext& context, std::string_view line) {
    auto request = parse_request(line);
    if (!request) {
      writer_->write(settled_line(request.error().id, false, Json(request.error().text)));
      return;
    }
    const app::Reply reply = reply_for(std::move(request->id));
    auto route = gate_call(context, request->command, request->origin);
    if (!route) return reply->reject(Json(route.error()));
    if (*route == CallRoute::extension) return reply->reject(Json(no_desktop_text(request->command)));

    const std::string name = request->command;
    const bool handled =
        handler_ && handler_(app_, app::CommandCall{std::move(request->command), std::move(request->payload), reply});
    if (!handled) reply->reject(Json(app::command_not_found_text(name)));
  }

  std::shared_ptr<LineWriter> writer_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  app::App app_;
  app::CommandHandler handler_;
};

}  // namespace

void configure(app::ServiceSettings services, std::istream& input, std::ostream& output) {
  configuration() = Configuration{std::move(services), &input, &output};
}

std::string no_desktop_text(std::string_view command) { return fmt::format(fmt::runtime(no_desktop_format), command); }

}  // namespace talvenor::shell::ipc

std::unique_ptr<talvenor::app::ShellBuilder> talvenor::app::make_shell_builder() {
  return std::make_unique<talvenor::shell::ipc::IpcShellBuilder>();
}

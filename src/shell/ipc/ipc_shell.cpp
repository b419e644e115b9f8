#include "shell/ipc/ipc_shell.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/common/shell_core.hpp"
#include "shell/ipc/ipc_protocol.hpp"
#include "talvenor/launcher_config.hpp"

namespace talvenor::shell::ipc {
namespace {

constexpr std::string_view no_desktop_format = "launcher-ipc has no desktop: {} needs one";

struct Configuration {
  app::ServiceSettings services = app::ServiceSettings::from_build();
  std::istream* input = nullptr;
  std::ostream* output = nullptr;
  UpdaterOverrides updater;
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
  // Under the lock, so that no line is cut off.
  [[noreturn]] void end_process(int code) {
    std::lock_guard lock(mutex_);
    out_.flush();
    std::_Exit(code);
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

// Every event is printed by the event hub's observer, and every call settles through its own
// reply, so the page's listener records and channel messages have nowhere else to go. An
// extension that ends the program stops the reading of input.
class DriverPage final : public PageLink, public ProcessControl {
 public:
  void attach(std::shared_ptr<LineWriter> writer) { writer_ = std::move(writer); }
  void settle(std::uint64_t, bool, Json) override {}
  void deliver_event(std::uint64_t, Json) override {}
  // A channel's messages are printed as {"channel": id, "message": ...}, in the order sent.
  void deliver_channel(std::uint64_t channel_id, Json message) override {
    writer_->write(to_compact(Json{{"channel", channel_id}, {"message", std::move(message)}}));
  }
  // Only the self-updater asks for this here, once its installer runs: like the launcher, the
  // driver ends at once, with its calls in flight left unanswered.
  void request_exit(int code) override {
    exit_code_ = code;
    writer_->end_process(code);
  }
  void request_restart() override { exit_code_ = 0; }

  std::optional<int> exit_code() const {
    const int code = exit_code_.load();
    return code < 0 ? std::nullopt : std::optional<int>(code);
  }

 private:
  std::shared_ptr<LineWriter> writer_;
  std::atomic<int> exit_code_{-1};
};

// The commands of an extension that needs a desktop (a browser, a dialog, the process): each
// granted one exists and fails saying so.
class DesktopOnly final : public Extension {
 public:
  explicit DesktopOnly(std::string_view part) : part_(part) {}
  std::string_view name() const override { return part_; }
  void add_commands(ExtensionCommands& commands) override {
    for (const auto& grant : config::grant_lines) {
      if (grant.part != part_) continue;
      commands.add(part_, grant.command, app::Runs::inline_on_caller,
                   [](const ExtensionEnv&, const ExtensionCall& call) {
                     call.reply->reject(Json(no_desktop_text(call.command)));
                   });
    }
  }

 private:
  std::string_view part_;
};

class IpcShellBuilder final : public app::ShellBuilder {
 public:
  IpcShellBuilder()
      : writer_(std::make_shared<LineWriter>(*configuration().output)), core_(page_, page_, configuration().services) {
    page_.attach(writer_);
    core_.events().set_observer(
        [writer = writer_](std::string_view event, const Json& payload) { writer->write(event_line(event, payload)); });
    // The shell's own parts that draw on the screen: granted, but nothing to draw on here.
    for (const std::string_view part : {"window", "webview", "menu", "tray", "image"}) {
      core_.add_extension(std::make_unique<DesktopOnly>(part));
    }
  }

  void register_opener(bool) override { core_.add_extension(std::make_unique<DesktopOnly>("opener")); }
  void register_dialog() override { core_.add_extension(std::make_unique<DesktopOnly>("dialog")); }
  // The self-updater needs no desktop until its installer starts, which ends the driver.
  void register_updater() override { core_.add_extension(make_updater_extension()); }
  void register_process() override { core_.add_extension(std::make_unique<DesktopOnly>("process")); }

  app::App& app() override { return core_.app(); }
  void set_command_handler(app::CommandHandler handler) override { core_.set_command_handler(std::move(handler)); }

  Result<void> run(app::AppContext context) override {
    // The self-updater's endpoint lies on the game service, wherever --game-base-url moved it,
    // unless --updater-endpoint names one of its own.
    auto& updater = context.config.plugins["updater"];
    updater["endpoints"] = Json::array({configuration().updater.endpoint.value_or(
        configuration().services.game_base_url + std::string(config::updater_endpoint_path))});
    if (configuration().updater.pubkey) updater["pubkey"] = *configuration().updater.pubkey;
    core_.start(std::move(context));
    std::istream& input = *configuration().input;
    for (std::string line; !page_.exit_code() && std::getline(input, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      take_line(line);
    }
    pending_->wait_idle();
    // An answered call's task may still be at work (an account command gives its lock back
    // after answering): the driver ends only when every task has.
    core_.app().runtime().join();
    if (const auto code = page_.exit_code(); code && *code != 0) std::exit(*code);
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

  void take_line(std::string_view line) {
    auto request = parse_request(line);
    if (!request) {
      writer_->write(settled_line(request.error().id, false, Json(request.error().text)));
      return;
    }
    const app::CallOrigin origin{request->origin.window, request->origin.window, request->origin.local};
    core_.call(origin, std::move(request->command), std::move(request->payload), reply_for(std::move(request->id)));
  }

  DriverPage page_;
  std::shared_ptr<LineWriter> writer_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  ShellCore core_;
};

}  // namespace

void configure_updater(UpdaterOverrides updater) { configuration().updater = std::move(updater); }

void configure(app::ServiceSettings services, std::istream& input, std::ostream& output) {
  configuration() = Configuration{std::move(services), &input, &output, {}};
}

std::string no_desktop_text(std::string_view command) { return fmt::format(fmt::runtime(no_desktop_format), command); }

}  // namespace talvenor::shell::ipc

std::unique_ptr<talvenor::app::ShellBuilder> talvenor::app::make_shell_builder() {
  return std::make_unique<talvenor::shell::ipc::IpcShellBuilder>();
}

#pragma once

// The extension point of the shell. An extension (URL opener, dialogs, self-updater, process
// control) adds its commands under "plugin:" part "|" name; the shell checks every call against
// the permission table and then runs the command's body with its arguments, its reply, the
// scope values of the grants that applied and the environment below.
//
// A command body answers through `call.reply` exactly once (a dropped reply rejects the call).
// It may send ordered messages to a channel that the page passed in its arguments:
//
//   auto channel = call.channel("onEvent");
//   if (!channel) return call.reply->answer(fail(channel.error()));
//   channel->send(message);   // arrives before the reply when sent before it

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "app/command_call.hpp"
#include "app/router.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/app_handle.hpp"
#include "shell/common/page_link.hpp"

namespace talvenor::shell {

// Ending the program from an extension: the event loop stops, then the process exits with the
// code, or starts the launcher again and exits.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void request_exit(int code) = 0;
  virtual void request_restart() = 0;
};

// What every extension command can reach. Lives as long as the shell runs.
struct ExtensionEnv {
  app::App& app;
  const app::AppContext& context;  // configuration (updater endpoints, pubkey), package version
  PageLink& page;
  ProcessControl& process;
};

// A channel that the page passed as an argument: messages reach the page's handler in the order
// in which they are sent.
class Channel {
 public:
  Channel(PageLink& page, std::uint64_t id) : page_(&page), id_(id) {}
  void send(Json message) const { page_->deliver_channel(id_, std::move(message)); }
  std::uint64_t id() const { return id_; }

 private:
  PageLink* page_;
  std::uint64_t id_;
};

// How a channel travels inside a call's arguments: {"$channel": id}.
inline constexpr std::string_view channel_marker = "$channel";

struct ExtensionCall {
  std::string command;  // the key as called, e.g. "plugin:updater|check"
  Json args;            // always an object
  app::Reply reply;
  app::ScopeGrant scope;  // allow and deny values of the applying grants
  PageLink* page = nullptr;

  // The channel passed under `key`, or the argument reader's failure text.
  Result<Channel> channel(std::string_view key) const;
};

using ExtensionBody = std::function<void(const ExtensionEnv& env, ExtensionCall call)>;

// The command table of all registered extensions, keyed "plugin:" part "|" name.
class ExtensionCommands {
 public:
  void add(std::string_view part, std::string_view command, app::Runs runs, ExtensionBody body);

  struct Entry {
    app::Runs runs;
    ExtensionBody body;
  };
  const Entry* find(std::string_view key) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string_view name() const = 0;
  // Called once when the shell builds the application, before the page loads; the environment
  // stays valid until the process ends.
  virtual void setup(const ExtensionEnv&) {}
  virtual void add_commands(ExtensionCommands& commands) = 0;
};

// The self-updater, built by its own module (src/shell/updater/).
std::unique_ptr<Extension> make_updater_extension();

}  // namespace talvenor::shell

// The stand-in services of the local profile in one program: the authentication service and the
// game service (releases of its own making: next, and classic with its content files; pilot records;
// the launcher's update endpoint) on the profile's fixed loopback ports, until it is stopped.
// It prints where it listens and an account that is ready to sign in with, and logs one line
// per request (never a body or a header, which carry passwords and tokens).
//
//   stand-in-services [--state FOLDER] [--offer-update VERSION --sign-with SECRET_KEY]
//                     [--hold-package GATE] [--hold-refreshes GATE]
//
// --hold-package GATE: each download of the next package waits until the file GATE exists
// (then it is served) or GATE.refuse exists (then it is answered 503 once, and that file goes).
// --hold-refreshes GATE: each refresh-token grant waits until the file GATE exists.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/auth_service.hpp"
#include "support/game_service.hpp"
#include "support/minisign_tool.hpp"
#include "support/sample_release.hpp"
#include "support/temp_home.hpp"
#include "support/update_server.hpp"
#include "talvenor/launcher_config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace talvenor;
using namespace talvenor::testing;

constexpr const char* ready_email = "pilot@talvenor.test";
constexpr const char* ready_password = "stand-in-pilot";
constexpr const char* ready_callsign = "KESTREL";
constexpr const char* release_version = "1.0.0";
constexpr const char* classic_version = "2.9.4";

struct Options {
  fs::path state;
  std::string offer_version;
  fs::path sign_with;
  fs::path hold_package;
  fs::path hold_refreshes;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "stand-in-services: " << problem << "\n"
            << "usage: stand-in-services [--state FOLDER] [--offer-update VERSION --sign-with SECRET_KEY]"
               " [--hold-package GATE] [--hold-refreshes GATE]\n";
  std::exit(2);
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) usage("a value is missing after " + std::string(name));
    const std::string value = argv[++i];
    if (name == "--state") {
      options.state = value;
    } else if (name == "--offer-update") {
      options.offer_version = value;
    } else if (name == "--sign-with") {
      options.sign_with = value;
    } else if (name == "--hold-package") {
      options.hold_package = fs::absolute(value);
    } else if (name == "--hold-refreshes") {
      options.hold_refreshes = fs::absolute(value);
    } else {
      usage("unknown option " + std::string(name));
    }
  }
  if (options.offer_version.empty() != options.sign_with.empty()) {
    usage("--offer-update and --sign-with go together");
  }
  if (options.state.empty()) {
    std::string pattern = (fs::temp_directory_path() / "talvenor-stand-in-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) usage("cannot make a state folder: " + std::string(std::strerror(errno)));
    options.state = pattern;
  }
  fs::create_directories(options.state);
  options.state = fs::absolute(options.state);
  return options;
}

// The port of a profile URL such as "http://127.0.0.1:47801".
int port_of(std::string_view url) {
  const auto colon = url.rfind(':');
  return colon == std::string_view::npos ? 0 : std::atoi(std::string(url.substr(colon + 1)).c_str());
}

class RequestLog {
 public:
  explicit RequestLog(const fs::path& file) : out_(file, std::ios::app) {}

  void attach(LoopbackServer& server, const std::string& service) {
    server.set_logger([this, service](const httplib::Request& request, const httplib::Response& response) {
      write(service, request, response.status);
    });
  }

 private:
  void write(const std::string& service, const httplib::Request& request, int status) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    const std::string line = std::string(stamp) + fraction + " " + service + " " + request.method + " " +
                             request.target + " " + std::to_string(status);
    std::lock_guard lock(mutex_);
    std::cout << line << std::endl;
    out_ << line << std::endl;
  }

  std::mutex mutex_;
  std::ofstream out_;
};

std::string pilot_record(const std::string& callsign, long sim_seconds, bool qualified) {
  return Json{{"callsign", callsign},
              {"simSeconds", sim_seconds},
              {"qualified", qualified},
              {"url", std::string(config::game_base_url) + "/pilots/" + callsign}}
      .dump();
}

// Every other pilot is named after their e-mail's local part, so a new account has a callsign.
std::string callsign_of(const std::string& email) {
  std::string callsign;
  for (const char c : email.substr(0, email.find('@'))) {
    if (std::isalnum(static_cast<unsigned char>(c))) callsign += static_cast<char>(std::toupper(c));
  }
  return callsign.empty() ? "PILOT" : callsign;
}

// The installer a newer launcher offers: it writes down its options and succeeds. The comment
// lines after its end give it a size whose download the self-update screen can show.
fs::path write_update_installer(const fs::path& state) {
  fs::path installer = state / "launcher-setup.exe";
  const std::string record = state / "installer-record.txt";
  std::string script =
      "#!/bin/sh\n{ printf 'pid=%s\\n' \"$$\"; for arg in \"$@\"; do printf 'arg=%s\\n' \"$arg\"; done; } >'" + record +
      ".part' && mv '" + record + ".part' '" + record + "'\nexit 0\n";
  while (script.size() < 512 * 1024) script += "# The stand-in launcher installer.\n";
  write_file(installer, script);
  fs::permissions(installer, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return installer;
}

int serve(const Options& options) {
  // Stopping is waited for on this thread; the servers' threads must not take the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const fs::path game_record = options.state / "game-record.txt";
  GameService game(port_of(config::game_base_url));
  AuthService auth(port_of(config::auth_base_url), std::string(config::auth_publishable_key));
  PilotRecords pilots(game.server(), auth);
  UpdateServer updates(game.server(), std::string(config::version));
  RequestLog log(options.state / "requests.log");
  log.attach(game.server(), "game");
  log.attach(auth.server(), "auth");

  auth.add_user(ready_email, ready_password);
  if (!options.hold_refreshes.empty()) auth.hold_refresh_grants_until(options.hold_refreshes);
  pilots.set_record(ready_email, pilot_record(ready_callsign, 47 * 3600 + 12 * 60, true));
  pilots.set_fallback([](const std::string& email) { return pilot_record(callsign_of(email), 0, false); });
  game.server().serve("/reset-password", Body::text("Choose a new password for your stand-in account.\n"));
  game.server().serve(std::string("/pilots/") + ready_callsign,
                      Body::text(std::string("Pilot ") + ready_callsign + ": 47 h 12 min, qualified.\n"));

  const SampleRelease release = make_sample_release(options.state, game_record);
  game.publish(SimulatorId::next, release_version, release.next_package);
  game.publish(SimulatorId::classic, classic_version, release.classic_package, release.classic_content);
  // Served in small steps over a few seconds, so that the player sees the progress move (the
  // launcher reports it every 2 MB).
  Body package = Body::text(release.next_package, 200, "application/zip");
  package.chunk_bytes = 128 * 1024;
  package.delay_per_chunk = std::chrono::milliseconds(120);
  const std::string package_path = std::string("/packages/next/") + release_version + ".zip";
  if (options.hold_package.empty()) {
    game.serve(package_path, std::move(package));
  } else {
    auto held = std::make_shared<const Body>(std::move(package));
    game.server().on("GET", package_path,
                     [&server = game.server(), held, gate = options.hold_package](const httplib::Request&,
                                                                                  httplib::Response& response) {
                       fs::path refuse = gate;
                       refuse += ".refuse";
                       std::error_code error;
                       while (!fs::exists(gate, error)) {
                         if (fs::remove(refuse, error)) {
                           server.respond(Body::text("held package refused\n", 503), response);
                           return;
                         }
                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                       }
                       server.respond_shared(held, response);
                     });
  }

  std::string update_line = "none (answers 204)";
  if (!options.offer_version.empty()) {
    const fs::path installer = write_update_installer(options.state);
    const MinisignKeys keys({}, options.sign_with);
    Body download = Body::from_file(installer);
    download.chunk_bytes = 32 * 1024;
    download.delay_per_chunk = std::chrono::milliseconds(250);
    updates.serve_installer(std::move(download));
    updates.offer(options.offer_version, keys.sign(installer));
    update_line = options.offer_version + ", signed with " + options.sign_with.string();
  } else {
    updates.answer_check(204);
  }

  std::cout << "Stand-in services of the local profile\n"
            << "  game service            " << game.base_url() << "  (Talvenor Next " << release_version
            << " and Classic " << classic_version
            << " with its content files, pilot records, launcher update: " << update_line << ")\n"
            << "  authentication service  " << auth.base_url() << "\n"
            << "  ready-made account      " << ready_email << "  password: " << ready_password << "  (callsign "
            << ready_callsign << ")\n"
            << "  request log             " << (options.state / "requests.log").string() << "\n"
            << "  the game's record       " << game_record.string() << "\n"
            << "Listening until stopped (Ctrl+C)." << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::cout << "Stopped." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return serve(read_options(argc, argv));
  } catch (const std::exception& failure) {
    std::cerr << "stand-in-services: " << failure.what() << std::endl;
    return 1;
  }
}

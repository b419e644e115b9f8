// install_update through launcher-ipc, killed with SIGKILL at random moments and just before
// and just after each rename it makes (the swap, the content sync, the package and settings
// files), for a first install, a package update and a content-only update. After every kill:
// config.json parses or is absent; a retry whose downloads fail leaves the old game (or the
// new one, when the kill came after its swap) whole and playable; a retry that can download
// succeeds and leaves exactly the new tree, the new content and nothing that no later run
// removes.
//
// TALVENOR_KILL_ROUNDS sets the random kills per case (default 64, 20 under a sanitizer);
// TALVENOR_KILL_SEED the random seed. The figures per phase are printed at the end.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "core/config.hpp"
#include "support/game_service.hpp"
#include "support/ipc_session.hpp"
#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::GameService;
using testing::IpcSession;
using testing::PublishedFile;
using testing::read_file;
using testing::sha256_hex;

// The full run lands well over 200 kills; a sanitizer build runs fewer, since each costs more.
constexpr int full_random_rounds = 64;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int default_random_rounds = 20;
#else
constexpr int default_random_rounds = full_random_rounds;
#endif
constexpr int workers = 4;
constexpr const char* installer_path = "Engine/Extras/Redist/en-us/vc_redist.x64.exe";

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// relative path -> SHA-256 of every regular file below `root`; none when `root` is missing.
using Tree = std::map<std::string, std::string>;

std::optional<Tree> tree_of(const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return std::nullopt;
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) tree[fs::relative(it->path(), root).native()] = sha256_hex(read_file(it->path()));
  }
  return tree;
}

struct Package {
  testing::ZipBuilder zip;
  Tree tree;
  Package& file(const std::string& path, const std::string& data, bool executable = false) {
    zip.file(path, data, executable ? 0755 : 0644);
    tree[path] = sha256_hex(data);
    return *this;
  }
};

// A package of many small files, so that unpacking takes a while; `marker` makes every file
// of one release differ from the other's.
Package game_package(SimulatorId simulator, const std::string& marker, int files) {
  Package package;
  if (simulator == SimulatorId::next) {
    package.file("TalvenorNext.exe", "#!/bin/sh\n# " + marker + "\n", true);
    package.file("TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "#!/bin/sh\n", true);
  } else {
    package.file("Talvenor Simulator.exe", "#!/bin/sh\n# " + marker + "\n", true);
  }
  package.file(installer_path, "#!/bin/sh\nexit 0\n", true);
  for (int i = 0; i < files; ++i) {
    const std::string data(512 + static_cast<std::size_t>(i % 7) * 300, static_cast<char>('a' + i % 26));
    package.file("Data/part" + std::to_string(i % 9) + "/file" + std::to_string(i) + ".bin", marker + data);
  }
  return package;
}

std::string package_bytes(const Package& package, const fs::path& scratch) {
  package.zip.write(scratch);
  std::string bytes = read_file(scratch);
  fs::remove(scratch);
  return bytes;
}

std::vector<PublishedFile> content_files(const std::string& marker, const std::vector<std::string>& names) {
  std::vector<PublishedFile> files;
  files.reserve(names.size());
  for (const std::string& name : names) {
    std::string bytes = marker;
    bytes.append(3000, 'c').append(name);
    files.push_back({name, std::move(bytes)});
  }
  return files;
}

// One of the three situations a kill can meet.
struct Case {
  std::string name;
  SimulatorId simulator;
  std::optional<Package> old_package;  // installed before the run, with `old_content`
  std::vector<PublishedFile> old_content;
  Package new_package;
  std::vector<PublishedFile> new_content;
  bool same_shell_version = false;  // a content-only update
};

std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"first install", SimulatorId::next, std::nullopt, {}, game_package(SimulatorId::next, "v2", 80), {}});
  list.push_back({"package update",
                  SimulatorId::next,
                  game_package(SimulatorId::next, "v1", 80),
                  {},
                  game_package(SimulatorId::next, "v2", 80),
                  {}});
  Case content{"content update",
               SimulatorId::classic,
               game_package(SimulatorId::classic, "v1", 40),
               content_files("v1", {"a_p.pak", "b_p.pak", "c_p.ucas", "d_p.utoc", "gone_p.pak"}),
               game_package(SimulatorId::classic, "v1", 40),
               content_files("v2", {"a_p.pak", "b_p.pak", "c_p.ucas", "d_p.utoc", "new_p.pak"})};
  content.new_content[0] = content.old_content[0];  // one file stays as it was
  content.same_shell_version = true;
  list.push_back(std::move(content));
  return list;
}

// What one kill met and what it broke.
struct Outcome {
  std::string phase;
  std::vector<std::string> broken;
  std::chrono::microseconds answered_after{0};  // a run that answered before its moment: when
};

// One worker: its own service, its own folders, its own launcher-ipc runs.
class Worker {
 public:
  // The first worker installs the old release and times a clean run; the others copy its
  // starting state and serve the same new release.
  Worker(const fs::path& root, const Case& c, const Worker* first = nullptr) : root_(root), case_(c) {
    fs::create_directories(root_);
    if (first == nullptr) {
      publish_and_snapshot();
      return;
    }
    fs::copy(first->snapshot(), snapshot(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    publish_new_release();
    clean_renames_ = first->clean_renames_;
    clean_duration_ = first->clean_duration_;
  }

  std::size_t clean_renames() const { return clean_renames_; }
  std::chrono::milliseconds clean_duration() const { return clean_duration_; }

  // Kills at a rename ("<n>:before" / "<n>:after") or after `delay`, then checks.
  Outcome round(const std::optional<std::string>& at_rename, std::chrono::microseconds delay) {
    restore();
    Outcome outcome;
    outcome.phase = killed_run(at_rename, delay, outcome.answered_after);
    check(outcome.broken);
    return outcome;
  }

 private:
  fs::path work() const { return root_ / "home"; }
  fs::path snapshot() const { return root_ / "snapshot"; }
  fs::path local() const { return work() / "data/com.talvenor.launcher"; }
  fs::path config_dir() const { return work() / "config/com.talvenor.launcher"; }
  fs::path install_folder() const {
    return case_.simulator == SimulatorId::next ? local() / "simulators/next" : local();
  }
  fs::path rename_log() const { return root_ / "renames.log"; }
  std::string simulator() const { return std::string(simulator_name(case_.simulator)); }

  std::vector<std::string> environment(bool preload, const std::string& kill_at = "") const {
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (work() / "config").native(),
                                    "XDG_DATA_HOME=" + (work() / "data").native(), "HOME=" + work().native()};
    if (preload) {
      env.push_back(std::string("LD_PRELOAD=") + KILL_AT_RENAME_PATH);
      env.push_back("TALVENOR_RENAME_LOG=" + rename_log().native());
      if (!kill_at.empty()) env.push_back("TALVENOR_KILL_AT_RENAME=" + kill_at);
      // The sanitizer runtime would refuse to come after the preloaded library.
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    }
    return env;
  }
  std::vector<std::string> options() const { return {"--game-base-url", service_.base_url()}; }
  Json install_call(int id) const {
    return Json{{"id", id}, {"cmd", "install_update"}, {"args", {{"simulator", simulator()}}}};
  }

  Json publish(const std::string& version, const Package& package, const std::vector<PublishedFile>& content) {
    const std::string bytes = package_bytes(package, root_ / "package.zip");
    Json manifest = service_.publish(case_.simulator, version, bytes, content);
    download_paths_.clear();
    download_paths_.push_back("/packages/" + simulator() + "/" + version + ".zip");
    bodies_[download_paths_.back()] = bytes;
    for (const PublishedFile& file : content) {
      download_paths_.push_back("/content/" + simulator() + "/" + version + "/" + file.name);
      bodies_[download_paths_.back()] = file.bytes;
    }
    return manifest;
  }

  // Waits until the driver reads its input, so that what is timed is the install alone.
  static void wait_until_ready(IpcSession& session) {
    session.send(Json{{"id", 0}, {"cmd", "auth_state"}, {"args", Json::object()}});
    if (!session.settled(0)) ADD_FAILURE() << "launcher-ipc did not start";
  }

  // The state before the run: signed in, and the old release installed by a clean run.
  void publish_and_snapshot() {
    fs::remove_all(work());
    testing::write_file(config_dir() / "config.json", R"({"active_email": "pilot@example.com"})");
    if (case_.old_package) {
      publish("1.0", *case_.old_package, case_.old_content);
      IpcSession session(options(), environment(false));
      session.send(install_call(1));
      const auto answer = session.settled(1, nullptr, std::chrono::seconds(60));
      if (!answer || (*answer)["value"] != "1.0") ADD_FAILURE() << "the old release did not install";
    }
    fs::remove_all(snapshot());
    fs::copy(work(), snapshot(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    publish_new_release();
    // A run that is not killed: how many renames it makes and how long it takes.
    std::error_code ignored;
    fs::remove(rename_log(), ignored);
    IpcSession session(options(), environment(true));
    wait_until_ready(session);
    const auto start = std::chrono::steady_clock::now();
    session.send(install_call(1));
    const auto answer = session.settled(1, nullptr, std::chrono::seconds(60));
    clean_duration_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!answer || (*answer)["value"] != "2.0") ADD_FAILURE() << case_.name << ": the clean run failed";
    session.wait_exit();
    std::istringstream lines(fs::exists(rename_log()) ? read_file(rename_log()) : "");
    for (std::string line; std::getline(lines, line);) ++clean_renames_;
  }

  void publish_new_release() {
    Json manifest = publish("2.0", case_.new_package, case_.new_content);
    if (case_.same_shell_version) {
      manifest["shellVersion"] = "1.0";
      service_.set_manifest(case_.simulator, manifest);
    }
  }

  void restore() {
    fs::remove_all(work());
    fs::copy(snapshot(), work(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::error_code ignored;
    fs::remove(rename_log(), ignored);
  }

  // What the killed rename did, from the preloaded library's log.
  std::string rename_phase(const std::string& at_rename) const {
    const long number = std::atol(at_rename.c_str());
    std::istringstream lines(read_file(rename_log()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string n, from, to;
      std::getline(fields, n, '\t');
      std::getline(fields, from, '\t');
      std::getline(fields, to, '\t');
      if (std::atol(n.c_str()) != number) continue;
      const std::string when = at_rename.ends_with(":after") ? "after " : "before ";
      const auto ends = [](const std::string& path, const std::string& end) { return path.ends_with(end); };
      if (ends(to, "/config.json")) return when + "a settings save";
      if (ends(from, "/game") && ends(to, "/game.previous")) return when + "game -> game.previous";
      if (ends(from, "/game.next") && ends(to, "/game")) return when + "game.next -> game";
      if (to.find("/content/") != std::string::npos) {
        return when + (ends(to, ".previous") ? "a content file -> backup" : "a content file into place");
      }
      if (to.find("download.zip") != std::string::npos) {
        return when + (ends(to, ".previous") ? "download.zip -> backup" : "the package into place");
      }
      return when + "another rename";
    }
    return "";
  }

  // Runs install_update with the kill armed; gives the phase the kill landed in ("" when the
  // run ended before it, with `answered_after` set for a random moment).
  std::string killed_run(const std::optional<std::string>& at_rename, std::chrono::microseconds delay,
                         std::chrono::microseconds& answered_after) {
    IpcSession session(options(), environment(true, at_rename.value_or("")));
    std::string phase = "before any event";
    wait_until_ready(session);
    const auto start = std::chrono::steady_clock::now();
    session.send(install_call(1));
    bool answered = false;
    const auto note = [&](const Json& line) {
      if (line.contains("event")) phase = "during \"" + line["payload"]["phase"].get<std::string>() + "\"";
      if (line.contains("ok") && !answered) {
        answered = true;
        answered_after =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      }
    };
    if (at_rename) {
      while (auto line = session.next(std::chrono::seconds(60))) note(*line);
      const int code = session.wait_exit();
      if (code != 128 + SIGKILL) return "";
      return rename_phase(*at_rename);
    }
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          start + delay - std::chrono::steady_clock::now() + std::chrono::microseconds(999));
      if (left.count() <= 0 || answered) break;
      auto line = session.next(left);
      if (!line) break;
      note(*line);
    }
    if (answered) return "";  // the run was over before the moment came
    ::kill(session.pid(), SIGKILL);
    while (auto line = session.next(std::chrono::seconds(5))) note(*line);
    session.wait_exit();
    return answered ? "" : phase;
  }

  void set_downloads_failing(bool failing) {
    for (const std::string& path : download_paths_) {
      service_.serve(path, failing ? testing::Body::text("", 500) : testing::Body::text(bodies_[path]));
    }
  }

  std::optional<Tree> content_tree() const {
    auto tree = tree_of(install_folder() / "content");
    if (tree) std::erase_if(*tree, [](const auto& entry) { return entry.first.find('/') != std::string::npos; });
    return tree;
  }
  static Tree content_of(const std::vector<PublishedFile>& files) {
    Tree tree;
    for (const PublishedFile& file : files) tree[file.name] = sha256_hex(file.bytes);
    return tree;
  }

  // Everything below the launcher's folders that no later run would remove.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    const fs::path game = install_folder() / "game";
    const fs::path content = install_folder() / "content";
    const fs::path user_data = local() / "simulators/next/userdata";
    const std::set<fs::path> folders = {local(), local() / "simulators", local() / "simulators/next", content,
                                        config_dir()};
    std::set<fs::path> listed;
    for (const PublishedFile& file : case_.new_content) listed.insert(content / file.name);
    for (const fs::path& top : {work() / "data", work() / "config"}) {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
           it.increment(error)) {
        const fs::path& path = it->path();
        if (path == top / "com.talvenor.launcher" || folders.contains(path) || listed.contains(path)) continue;
        if (path == config_dir() / "config.json" || path == config_dir() / "config.json.lock" ||
            path == install_folder() / ".talvenor-install.lock") {
          continue;
        }
        const auto inside = [&](const fs::path& folder) {
          const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
          return end == folder.end();
        };
        if (inside(game) || inside(user_data)) continue;
        found.push_back(fs::relative(path, work()).native());
      }
    }
    return found;
  }

  void check(std::vector<std::string>& broken) {
    const fs::path config = config_dir() / "config.json";
    if (fs::exists(config) && !app::parse_config(read_file(config))) broken.push_back("config.json does not parse");
    const bool had_old = case_.old_package.has_value();

    // A retry whose downloads fail: the game that was there is still there, whole.
    set_downloads_failing(true);
    IpcSession session(options(), environment(false));
    session.send(install_call(1));
    const auto failed = session.settled(1, nullptr, std::chrono::seconds(60));
    if (!failed) broken.push_back("the failing retry did not answer");
    const auto game = tree_of(install_folder() / "game");
    const bool is_old = had_old && game == case_.old_package->tree;
    const bool is_new = game == case_.new_package.tree;
    if (!(is_old || is_new || (!had_old && !game))) broken.push_back("the game is neither the old nor the new tree");
    session.send(Json{{"id", 2}, {"cmd", "auth_state"}, {"args", Json::object()}});
    const auto state = session.settled(2);
    const bool shown_installed = state && (*state)["value"]["installations"][simulator()]["game_installed"] == true;
    if (had_old && !shown_installed) broken.push_back("the old game shows as not installed");
    if (had_old && case_.simulator == SimulatorId::next) {
      session.send(Json{{"id", 3}, {"cmd", "launch_game"}, {"args", Json::object()}});
      const auto launched = session.settled(3);
      if (!launched || (*launched)["ok"] != true) broken.push_back("the old game cannot be started");
    }

    // A retry that can download: the new release, complete, and nothing left over.
    set_downloads_failing(false);
    session.send(install_call(4));
    const auto done = session.settled(4, nullptr, std::chrono::seconds(60));
    if (!done || (*done)["value"] != "2.0") {
      broken.push_back("the retry failed: " + (done ? done->dump() : std::string("no answer")));
      return;
    }
    session.wait_exit();
    if (tree_of(install_folder() / "game") != case_.new_package.tree) broken.push_back("the new tree is not whole");
    if (content_tree() != content_of(case_.new_content)) broken.push_back("the content is not the new content");
    for (const std::string& path : leftovers()) {
      std::string kind = fs::path(path).filename().native();
      if (kind.starts_with("config.json.tmp-")) kind = "config.json.tmp-*";
      broken.push_back("left behind: " + kind);
    }
  }

  fs::path root_;
  const Case& case_;
  GameService service_;
  std::vector<std::string> download_paths_;
  std::map<std::string, std::string> bodies_;
  std::size_t clean_renames_ = 0;
  std::chrono::milliseconds clean_duration_{0};
};

struct Tally {
  int kills = 0;
  int broken = 0;
  std::map<std::string, int> faults;
};

TEST(KillInjection, EveryKillLeavesAnInstallThatTheNextRunCompletes) {
  testing::TempHome home;
  const int random_rounds = env_number("TALVENOR_KILL_ROUNDS", default_random_rounds);
  const int seed = env_number("TALVENOR_KILL_SEED", 20261216);
  std::map<std::string, std::map<std::string, Tally>> tallies;  // case -> phase -> tally
  std::mutex mutex;
  int total = 0;

  for (const Case& c : cases()) {
    // Each worker restores its own copy of the state before every kill.
    std::vector<std::unique_ptr<Worker>> pool;
    pool.reserve(workers);
    for (int w = 0; w < workers; ++w) {
      pool.push_back(
          std::make_unique<Worker>(home.root() / c.name / std::to_string(w), c, w ? pool[0].get() : nullptr));
    }
    std::vector<std::string> kills;  // at each rename of a clean run, just before and just after
    for (std::size_t n = 1; n <= pool[0]->clean_renames(); ++n) {
      kills.push_back(std::to_string(n) + ":before");
      kills.push_back(std::to_string(n) + ":after");
    }
    // A little short of the clean run, so that few moments fall after its answer; a moment
    // that does is drawn again, until the random kills that landed reach their number. A run
    // that answered sooner than the clean one (which a busy moment of the machine may have
    // slowed) shortens the span to its own, so that the moments keep falling inside the runs.
    std::atomic<long> span{std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(pool[0]->clean_duration()).count() *
                             9 / 10))};
    const auto shorten_to = [&span](std::chrono::microseconds answered_after) {
      const long shorter = std::max<long>(1, static_cast<long>(answered_after.count()) * 9 / 10);
      for (long current = span; shorter < current && !span.compare_exchange_weak(current, shorter);) {
      }
    };
    std::atomic<std::size_t> next{0};
    std::atomic<int> random_landed{0};
    std::atomic<int> random_tried{0};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < pool.size(); ++w) {
      threads.emplace_back([&, w] {
        std::mt19937 random(static_cast<unsigned>(seed + total * 31 + static_cast<int>(w)));
        const auto count = [&](const Outcome& outcome) {
          std::lock_guard lock(mutex);
          Tally& tally = tallies[c.name][outcome.phase];
          ++tally.kills;
          if (!outcome.broken.empty()) ++tally.broken;
          for (const std::string& fault : outcome.broken) ++tally.faults[fault];
        };
        for (std::size_t i; (i = next++) < kills.size();) {
          const Outcome outcome = pool[w]->round(kills[i], std::chrono::microseconds(0));
          if (!outcome.phase.empty()) count(outcome);  // empty: the run ended before the rename
        }
        while (random_landed < random_rounds && random_tried++ < 3 * random_rounds) {
          const Outcome outcome = pool[w]->round(
              std::nullopt, std::chrono::microseconds(std::uniform_int_distribution<long>(0, span)(random)));
          if (outcome.phase.empty()) {
            shorten_to(outcome.answered_after);
            continue;
          }
          ++random_landed;
          count(outcome);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& [phase, tally] : tallies[c.name]) total += tally.kills;
  }

  std::ostringstream report;
  int broken = 0;
  for (const auto& [name, phases] : tallies) {
    report << name << ":\n";
    for (const auto& [phase, tally] : phases) {
      report << "  " << tally.kills << " kills " << phase << ", " << tally.broken << " broken\n";
      for (const auto& [fault, count] : tally.faults) report << "      " << count << "x " << fault << "\n";
      broken += tally.broken;
    }
  }
  report << total << " kills in all, seed " << seed << "\n";
  std::cout << report.str();
  if (random_rounds >= full_random_rounds) {
    EXPECT_GE(total, 200);
  }
  EXPECT_EQ(broken, 0) << report.str();
}

}  // namespace
}  // namespace talvenor::install

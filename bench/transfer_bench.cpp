// The native side of the download and digest benchmarks (see download_bench.sh and
// digest_bench.sh): serves a file from the stand-in game service, downloads it with
// download_verified, or hashes it with file_sha256_hex, and reports time and peak memory.
//
//   transfer_bench serve FILE              prints the file's URL, serves until stdin closes
//   transfer_bench download URL TARGET SIZE SHA256
//   transfer_bench hash FILE
//
// Each measuring mode prints one line: "seconds=<s> peak_rss_kib=<kib>".

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "install/download.hpp"
#include "support/game_service.hpp"

namespace {

using namespace talvenor;

void report(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f peak_rss_kib=%ld\n", elapsed.count(), usage.ru_maxrss);
}

int serve(const std::string& file) {
  testing::GameService game;
  std::cout << game.serve("/package.zip", testing::Body::from_file(file)) << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int download(const std::string& url, const std::string& target, std::uint64_t size, const std::string& sha256) {
  app::App app(
      {}, [](std::string_view, const Json&) {}, std::make_shared<app::TaskRuntime>(1));
  platform::HttpClient client;
  const auto start = std::chrono::steady_clock::now();
  auto done = install::download_verified(app, client, url, target, size, sha256, "download", SimulatorId::next);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  report(start);
  return 0;
}

int hash(const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  auto digest = install::file_sha256_hex(file);
  if (!digest) return 1;
  std::printf("sha256=%s ", digest->c_str());
  report(start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return serve(argv[2]);
  if (mode == "download" && argc == 6) return download(argv[2], argv[3], std::stoull(argv[4]), argv[5]);
  if (mode == "hash" && argc == 3) return hash(argv[2]);
  std::fprintf(stderr, "usage: transfer_bench serve FILE | download URL TARGET SIZE SHA256 | hash FILE\n");
  return 2;
}

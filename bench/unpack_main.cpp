// Unpacks a ZIP file into a folder with the launcher's own ZIP reader, for the benchmark.
#include <cstdio>
#include <filesystem>

#include "platform/zip/archive.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: talvenor-unpack ARCHIVE FOLDER\n", stderr);
    return 2;
  }
  std::filesystem::create_directories(argv[2]);
  auto archive = talvenor::platform::ZipArchive::open(argv[1]);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().c_str());
    return 1;
  }
  if (auto extracted = archive->extract_to(argv[2]); !extracted) {
    std::fprintf(stderr, "%s\n", extracted.error().c_str());
    return 1;
  }
  return 0;
}

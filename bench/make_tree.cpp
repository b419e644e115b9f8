// Makes the trees that bench/unpack.sh packs, quickly and the same every time:
//
//   talvenor-make-tree small FOLDER COUNT   COUNT files of 0.5 to 8 KiB (4.4 KiB on average),
//                                           about 100 a folder
//   talvenor-make-tree large FOLDER         8 files of 64 MiB, 192 of 1 to 3 MiB and 4,096 of
//                                           1 to 63 KiB in many folders: 1 GiB in all
//
// Odd-numbered files hold random bytes (the game's already-compressed data); even-numbered
// ones Base64-like text of random bytes, which compresses about 3:4.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string content(std::size_t size, unsigned seed) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937_64 random(seed);
  std::string data(size, '\0');
  if (seed % 2 == 1) {
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t word = random();
      for (std::size_t j = i; j < size && j < i + 8; ++j, word >>= 8) data[j] = static_cast<char>(word & 0xff);
    }
    return data;
  }
  for (std::size_t i = 0; i < size; ++i) data[i] = (i % 77 == 76) ? '\n' : alphabet[random() % 64];
  return data;
}

void put(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  const std::string data = content(size, seed);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

void small(const fs::path& root, unsigned count) {
  const unsigned folders = std::max(1u, count / 500);
  for (unsigned i = 1; i <= count; ++i) {
    const fs::path folder = root / "Content" / ("s" + std::to_string(i % folders)) / ("t" + std::to_string(i % 5));
    put(folder / ("asset" + std::to_string(i) + ".uasset"), 512 + (i * 7919) % 7900, i);
  }
}

void large(const fs::path& root) {
  for (unsigned i = 1; i <= 8; ++i) put(root / "Content/Paks" / ("pak" + std::to_string(i) + ".pak"), 64u << 20, i);
  for (unsigned i = 1; i <= 192; ++i) {
    put(root / "Engine/Binaries" / ("m" + std::to_string(i % 12)) / ("module" + std::to_string(i) + ".dll"),
        (1u << 20) + (i * 10923) % (2u << 20), i);
  }
  for (unsigned i = 1; i <= 4096; ++i) {
    put(root / "Engine/Content" / ("s" + std::to_string(i % 64)) / ("t" + std::to_string(i % 7)) /
            ("asset" + std::to_string(i) + ".uasset"),
        1024 + (i * 4093) % (62u << 10), i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "small") {
    small(args[1], static_cast<unsigned>(std::stoul(args[2])));
  } else if (args.size() == 2 && args[0] == "large") {
    large(args[1]);
  } else {
    std::fputs("usage: talvenor-make-tree small FOLDER COUNT | large FOLDER\n", stderr);
    return 2;
  }
  return 0;
}

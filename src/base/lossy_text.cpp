#include "base/lossy_text.hpp"

#include <utility>

namespace talvenor {
namespace {

struct Lead {
  std::size_t length;       // 0 when the byte cannot start a sequence
  unsigned char low, high;  // allowed range of the second byte
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes at the start of `s` belong to one sequence, and whether it is complete.
// An ill-formed start is replaced as a whole by one U+FFFD (maximal subpart).
std::pair<std::size_t, bool> scan(std::string_view s) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[0]));
  if (lead.length <= 1) return {1, lead.length == 1};
  std::size_t i = 1;
  for (; i < lead.length && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char low = i == 1 ? lead.low : 0x80, high = i == 1 ? lead.high : 0xBF;
    if (b < low || b > high) return {i, false};
  }
  return {i, i == lead.length};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto [n, complete] = scan(bytes);
    if (!complete) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto [n, complete] = scan(bytes);
    if (complete) {
      out.append(bytes.substr(0, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(n);
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

}  // namespace talvenor

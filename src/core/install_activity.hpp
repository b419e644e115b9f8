#pragma once

// The install busy flag: 0 clear, 1 taken. Taken by one compare-exchange and never waited for.

#include <atomic>
#include <cstdint>

namespace talvenor::app {

struct InstallActivity {
  std::atomic<std::uint8_t> flag{0};

  bool try_take() {
    std::uint8_t expected = 0;
    return flag.compare_exchange_strong(expected, 1);
  }
  void clear() { flag.store(0); }
};

}  // namespace talvenor::app

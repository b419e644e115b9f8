#include "app/run.hpp"

// The process entry: start-up does everything.
int main() {
  talvenor::app::run();
  return 0;
}

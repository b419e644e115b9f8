#include <cstdio>

int main() {
  std::fputs("launcher-ipc is not built yet\n", stderr);
  return 1;
}

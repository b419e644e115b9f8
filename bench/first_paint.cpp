// Starts a program and waits for its first painted page: polls one pixel of the X screen every
// millisecond until it shows the emblem's orange (red above 200, green below 130, blue below
// 90), then prints "<milliseconds from start> <pid>" and leaves the program running. A poll
// reads one pixel, so the waiting costs the program under test next to nothing.
//
//   talvenor-first-paint X Y PROGRAM [ARGUMENT...]     (exit 1 when nothing is painted in 60 s)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

bool orange(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const unsigned long red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
  return red > 200 && green < 130 && blue < 90;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: talvenor-first-paint X Y PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  if (orange(display, root, x, y)) {
    std::fprintf(stderr, "the screen shows the colour before the program starts\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  // The program's standard output is not ours to mix into the report line.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[3], &actions, nullptr, argv + 3, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(spawned));
    return 2;
  }
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    if (orange(display, root, x, y)) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      std::printf("%lld %d\n", static_cast<long long>(elapsed.count()), pid);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "nothing painted in 60 s\n");
  return 1;
}

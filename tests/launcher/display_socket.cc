// A display as far as the installer looks at one: a socket that takes
// connections, served by nobody. It listens, then goes on in the background
// until it is killed, and prints what to set and its process id.
//
// Usage: display_socket x            an X display on the first free abstract
//                                    socket "/tmp/.X11-unix/X<n>" from 900:
//                                    prints ":<n> <pid>"
//        display_socket wayland PATH a Wayland display at PATH, which
//                                    everyone may connect to: prints
//                                    "PATH <pid>"
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "unix_socket_address.h"

namespace {

int listenOn(const std::string& name, bool abstractName) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!unixSocketAddress(name, abstractName, &address, &length)) {
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  int fd = -1;
  std::string display;
  if (kind == "x" && argc == 2) {
    for (int number = 900; fd < 0 && number < 1900; ++number) {
      fd = listenOn("/tmp/.X11-unix/X" + std::to_string(number), true);
      display = ":" + std::to_string(number);
    }
  } else if (kind == "wayland" && argc == 3) {
    display = argv[2];
    fd = listenOn(display, false);
    if (fd >= 0 && chmod(display.c_str(), 0777) != 0) {
      fd = -1;
    }
  } else {
    std::fprintf(stderr, "usage: display_socket x | display_socket wayland PATH\n");
    return 2;
  }
  if (fd < 0) {
    std::perror("display_socket");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("display_socket: fork");
    return 1;
  }
  if (child > 0) {
    std::printf("%s %d\n", display.c_str(), static_cast<int>(child));
    return 0;
  }
  // Nothing of the caller's stays open: a test runner waits for its
  // descriptors to close.
  for (int other = 0; other < 1024; ++other) {
    if (other != fd) {
      close(other);
    }
  }
  setsid();
  for (;;) {
    pause();
  }
}

#include "display_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "system_error.h"
#include "unix_socket_address.h"

namespace {

// A server far away may take long to refuse; a display that does not answer
// within this is as good as gone for the set-up window.
constexpr int kConnectMilliseconds = 5000;

// Connects a new non-blocking socket to address and closes it again: the
// server sees a client that left before it said anything. Returns "" or the
// reason. A local socket whose queue is full (EAGAIN) has a server behind it.
std::string tryConnect(int family, const sockaddr* address, socklen_t length,
                       const std::string& what) {
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return "socket: " + systemErrorText(errno);
  }
  int error = 0;
  if (connect(fd, address, length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd waiting = {fd, POLLOUT, 0};
      int ready = 0;
      do {
        ready = poll(&waiting, 1, kConnectMilliseconds);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else {
        socklen_t size = sizeof error;
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
          error = errno;
        }
      }
    } else if (error == EAGAIN && family == AF_UNIX) {
      error = 0;
    }
  }
  close(fd);
  if (error != 0) {
    return "connect " + what + ": " + systemErrorText(error);
  }
  return "";
}

// abstractName: the socket's name in the abstract namespace, not a file.
std::string connectUnix(const std::string& path, bool abstractName) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!unixSocketAddress(path, abstractName, &address, &length)) {
    return "connect " + path + ": " + systemErrorText(ENAMETOOLONG);
  }
  return tryConnect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length,
                    abstractName ? "@" + path : path);
}

std::string connectTcp(const std::string& host, int port) {
  const std::string what = host + " port " + std::to_string(port);
  sockaddr_in address4 = {};
  address4.sin_family = AF_INET;
  address4.sin_port = htons(static_cast<uint16_t>(port));
  if (host == "localhost") {
    address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return tryConnect(AF_INET, reinterpret_cast<const sockaddr*>(&address4), sizeof address4,
                      what);
  }
  if (inet_pton(AF_INET, host.c_str(), &address4.sin_addr) == 1) {
    return tryConnect(AF_INET, reinterpret_cast<const sockaddr*>(&address4), sizeof address4,
                      what);
  }
  sockaddr_in6 address6 = {};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(static_cast<uint16_t>(port));
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (inet_pton(AF_INET6, bare.c_str(), &address6.sin6_addr) == 1) {
    return tryConnect(AF_INET6, reinterpret_cast<const sockaddr*>(&address6), sizeof address6,
                      what);
  }
  return "";
}

}  // namespace

XDisplayAddress parseXDisplay(const std::string& name) {
  XDisplayAddress result;
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos) {
    return result;
  }
  std::string host = name.substr(0, colon);
  std::string protocol;
  const size_t slash = host.find('/');
  if (slash != std::string::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  // "host::number" is DECnet, which no desktop serves.
  if (!host.empty() && host.back() == ':') {
    return result;
  }
  const std::string rest = name.substr(colon + 1);
  const std::string digits = rest.substr(0, rest.find('.'));
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return result;
  }
  result.number = std::stoi(digits);
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    result.local = true;
  } else if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6") {
    result.host = host.empty() ? "localhost" : host;
  } else {
    return result;
  }
  result.valid = true;
  return result;
}

std::string probeXDisplay(const std::string& name) {
  const XDisplayAddress address = parseXDisplay(name);
  if (!address.valid) {
    return "not an X display name";
  }
  if (!address.local) {
    return connectTcp(address.host, 6000 + address.number);
  }
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(address.number);
  // X servers listen on both; a server in another network namespace has
  // only the file.
  if (connectUnix(path, true).empty()) {
    return "";
  }
  return connectUnix(path, false);
}

std::string probeWaylandDisplay(const std::string& name, const std::string& runtimeDir) {
  if (!name.empty() && name[0] == '/') {
    return connectUnix(name, false);
  }
  if (runtimeDir.empty()) {
    return "XDG_RUNTIME_DIR is not set";
  }
  return connectUnix(runtimeDir + "/" + name, false);
}

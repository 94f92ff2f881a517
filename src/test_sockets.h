#ifndef ZLVR_TEST_SOCKETS_H_
#define ZLVR_TEST_SOCKETS_H_

// Listening sockets for the unit tests: a display's server as far as a
// connection goes. Each is closed (and its file removed) when it goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "unix_socket_address.h"

#include <string>

class ListeningSocket {
 public:
  ListeningSocket() = default;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket() { close(); }

  // A socket file at path, or with abstractName the abstract name path.
  // listen false: bound but never listening, as a server's socket file that
  // stays behind after it has gone. Returns whether it worked.
  bool bindUnix(const std::string& path, bool abstractName, bool listen = true) {
    close();
    sockaddr_un address;
    socklen_t length = 0;
    if (!unixSocketAddress(path, abstractName, &address, &length)) {
      return false;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (listen && ::listen(fd_, 4) != 0)) {
      return false;
    }
    if (!abstractName) {
      file_ = path;
    }
    return true;
  }

  // 127.0.0.1 port port.
  bool bindLoopback(int port) {
    close();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(fd_, 4) == 0;
  }

  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (!file_.empty()) {
      ::unlink(file_.c_str());
      file_.clear();
    }
  }

  // Closes the socket and leaves its file behind.
  void closeKeepingFile() {
    file_.clear();
    close();
  }

 private:
  int fd_ = -1;
  std::string file_;
};

// A free X display number from first on whose abstract socket (and so whose
// server) is taken by socket; -1 when none of a thousand is free.
inline int listenAsXDisplay(ListeningSocket* socket, int first) {
  for (int number = first; number < first + 1000; ++number) {
    if (socket->bindUnix("/tmp/.X11-unix/X" + std::to_string(number), true)) {
      return number;
    }
  }
  return -1;
}

#endif  // ZLVR_TEST_SOCKETS_H_

/*
 * Serves HTTP from a single thread around one poll() loop. open() must succeed before run(): it
 * checks the work directory, routes the stop signals into a descriptor and fills the list of
 * listening sockets. run() then accepts clients and moves each through reading, writing and
 * draining, calling the handler for its state whenever its socket has an event. The sockets are
 * non-blocking, so a handler works until the kernel has no more to give or take and then returns
 * to the loop. Descriptors still open at the end are closed by the destructor.
 */
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts connections in all three states, draining ones included. At the limit run() stops
// watching the listeners and new clients wait in the kernel's backlog.
constexpr std::size_t kMaxConnections = 64;
// Limit for one connection, in bytes (1048576); past it drain() gives up on the client.
constexpr std::size_t kMaxDrained = 1 << 20;
// A client gets this long to send its request and read the answer; after the
// answer, unread request bytes are drained briefly so that closing does not
// reset the connection before the client has read the answer.
constexpr std::chrono::seconds kRequestTimeout(10);
constexpr std::chrono::seconds kDrainTimeout(2);

// Takes the number as an argument so that callers can save errno first, before logging, closing or
// freeing overwrites it.
std::string errnoText(int error) {
  return std::strerror(error);
}

std::string formatAddress(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  int rc = getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  if (rc != 0) {
    return "?";
  }
  if (address->sa_family == AF_INET6) {
    return std::string("[") + host + "]:" + service;
  }
  return std::string(host) + ":" + service;
}

void closeFd(int fd) {
  // Nothing useful can be done when closing a socket fails; the descriptor
  // is released either way.
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace

// The logger is kept by reference and must outlive the server. The pid is read once, here, so a
// fork after construction would leave it stale.
Server::Server(const ApiserverOptions& options, const Logger& logger) : logger_(logger) {
  identity_.options = options;
  identity_.pid = static_cast<long>(::getpid());
}

// Also correct after a failed or skipped open(): signalFd_ is then possibly still -1, which
// closeFd() ignores, and the lists hold just what was opened.
Server::~Server() {
  for (Connection& connection : connections_) {
    closeFd(connection.fd);
  }
  for (int fd : listenFds_) {
    closeFd(fd);
  }
  closeFd(signalFd_);
}

// Returns at the first failure and leaves what it has already opened to the destructor. Signals
// are set up before listening, so a stop request that arrives once clients can connect is already
// caught.
std::string Server::open() {
  const ApiserverOptions& options = identity_.options;
  struct stat info;
  // stat() follows symbolic links, so a link to a directory is accepted.
  if (::stat(options.workDir.c_str(), &info) != 0) {
    return "work directory " + options.workDir + ": stat: " + errnoText(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return "work directory " + options.workDir + ": not a directory";
  }

  // A peer that goes away must not kill the server; writes report EPIPE instead.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    return "sigaction SIGPIPE: " + errnoText(errno);
  }
  sigset_t stopSignals;
  if (::sigemptyset(&stopSignals) != 0 || ::sigaddset(&stopSignals, SIGTERM) != 0 ||
      ::sigaddset(&stopSignals, SIGINT) != 0) {
    return "sigset: " + errnoText(errno);
  }
  // Blocked signals wait for the signalfd, even ones the parent had ignored.
  if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    return "sigprocmask: " + errnoText(errno);
  }
  // Non-blocking, so that the read in run() cannot hang if poll() reports the descriptor but no
  // signal is there to take.
  signalFd_ = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) {
    return "signalfd: " + errnoText(errno);
  }

  std::string error = listenOn(std::to_string(options.port));
  if (!error.empty()) {
    return error;
  }
  logger_.log(LogLevel::Info, "started: pid " + std::to_string(identity_.pid) + ", log level " +
                                  logLevelName(options.logLevel) + ", work directory " + options.workDir);
  return "";
}

// Opens one listening socket for each address the host resolves to. An address this machine cannot
// offer is skipped with a warning; any other failure ends the start.
std::string Server::listenOn(const std::string& portText) {
  const std::string& host = identity_.options.host;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &addresses);
  if (rc != 0) {
    // EAI_SYSTEM means the real cause is in errno; the other codes have their own texts.
    std::string reason = rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc);
    return "resolve host \"" + host + "\": getaddrinfo: " + reason;
  }

  std::string firstSkipped;
  for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    std::string name = formatAddress(address->ai_addr, address->ai_addrlen);
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      int error = errno;
      if (error == EAFNOSUPPORT) {
        // This machine has no such address family (IPv6 switched off): serve the others.
        logger_.log(LogLevel::Warn, "skipping " + name + ": socket: " + errnoText(error));
        if (firstSkipped.empty()) {
          firstSkipped = "listen on " + name + ": socket: " + errnoText(error);
        }
        continue;
      }
      ::freeaddrinfo(addresses);
      return "listen on " + name + ": socket: " + errnoText(error);
    }
    int on = 1;
    // Lets a restarted server listen again while old connections are in TIME_WAIT;
    // on Linux it never lets two servers share the port.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      int error = errno;
      closeFd(fd);
      ::freeaddrinfo(addresses);
      return "listen on " + name + ": setsockopt SO_REUSEADDR: " + errnoText(error);
    }
    // Without this, a socket on the IPv6 wildcard address could claim IPv4 too, and binding the
    // IPv4 wildcard to the same port would then fail as already in use.
    if (address->ai_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
      int error = errno;
      closeFd(fd);
      ::freeaddrinfo(addresses);
      return "listen on " + name + ": setsockopt IPV6_V6ONLY: " + errnoText(error);
    }
    if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0) {
      int error = errno;
      closeFd(fd);
      if (error == EADDRNOTAVAIL) {
        logger_.log(LogLevel::Warn, "skipping " + name + ": bind: " + errnoText(error));
        if (firstSkipped.empty()) {
          firstSkipped = "listen on " + name + ": bind: " + errnoText(error);
        }
        continue;
      }
      ::freeaddrinfo(addresses);
      std::string message = "listen on " + name + ": bind: " + errnoText(error);
      if (error == EADDRINUSE) {
        message += " (port " + portText + " is taken: is another instance already running?)";
      }
      return message;
    }
    if (::listen(fd, 64) != 0) {
      int error = errno;
      closeFd(fd);
      ::freeaddrinfo(addresses);
      return "listen on " + name + ": listen: " + errnoText(error);
    }
    // From here the destructor owns the descriptor; until this point each error path has to close
    // it itself.
    listenFds_.push_back(fd);
    logger_.log(LogLevel::Info, "listening on " + name);
  }
  ::freeaddrinfo(addresses);
  if (listenFds_.empty()) {
    return firstSkipped.empty() ? "resolve host \"" + host + "\": no address to listen on" : firstSkipped;
  }
  return "";
}

// The poll list is rebuilt each round in a fixed order: the signal descriptor, the listeners, then
// the connections. With two listeners, connection i is at index 3 + i. The code below relies on
// this order to match results to sockets.
std::string Server::run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({signalFd_, POLLIN, 0});
    bool acceptMore = connections_.size() < kMaxConnections;
    for (int fd : listenFds_) {
      // At the limit the listener stays in the list, to keep the indexes right, but asks for no
      // events. Otherwise a waiting client would make poll() return at once, round after round.
      fds.push_back({fd, static_cast<short>(acceptMore ? POLLIN : 0), 0});
    }
    Clock::time_point now = Clock::now();
    Clock::time_point nearest = Clock::time_point::max();
    for (const Connection& connection : connections_) {
      fds.push_back({connection.fd, static_cast<short>(connection.state == State::Writing ? POLLOUT : POLLIN), 0});
      nearest = std::min(nearest, connection.deadline);
    }
    // With no connections there is no deadline, and -1 waits until something happens.
    int timeoutMs = -1;
    if (nearest != Clock::time_point::max()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count();
      // The cast drops fractions, so 2.7 ms left becomes 2; adding 1 waits 3 ms and wakes after
      // the deadline instead of spinning just before it. A deadline already past gives 1 ms.
      timeoutMs = static_cast<int>(std::max<long long>(0, wait) + 1);
    }

    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return "poll: " + errnoText(errno);
    }

    // Checked before any client work. Stopping does not wait for open connections; the destructor
    // closes them.
    if (fds[0].revents != 0) {
      signalfd_siginfo signal;
      ssize_t got = ::read(signalFd_, &signal, sizeof signal);
      if (got == static_cast<ssize_t>(sizeof signal)) {
        const char* name = signal.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
        logger_.log(LogLevel::Info, std::string("received ") + name + ", stopping");
        return "";
      }
      if (got < 0 && errno != EAGAIN && errno != EINTR) {
        return "read signalfd: " + errnoText(errno);
      }
    }

    for (std::size_t i = 0; i < listenFds_.size(); ++i) {
      if (fds[1 + i].revents != 0) {
        std::string error = acceptConnections(listenFds_[i]);
        if (!error.empty()) {
          return error;
        }
      }
    }

    // Connections accepted in this round have no poll entry yet; only the
    // first ones, in the same order, were polled.
    std::size_t polled = fds.size() - 1 - listenFds_.size();
    // Read again because poll() may have slept for seconds since the last reading.
    now = Clock::now();
    // Goes backwards because closeConnection() shifts the later elements down. Closing index 1 of
    // three moves the old 2 to 1, but that one has been handled already, and index 0 still matches
    // its poll entry.
    for (std::size_t i = polled; i-- > 0;) {
      Connection& connection = connections_[i];
      short revents = fds[1 + listenFds_.size() + i].revents;
      bool keep = true;
      // poll() also reports errors and hang-ups that were not asked for; the handler meets them as
      // a failed or empty recv() or a failed send().
      if (revents != 0) {
        switch (connection.state) {
          case State::Reading:
            keep = readFrom(connection);
            break;
          case State::Writing:
            keep = writeTo(connection);
            break;
          case State::Draining:
            keep = drain(connection);
            break;
        }
      } else if (now >= connection.deadline) {
        logger_.log(LogLevel::Debug, connection.peer + ": timed out, closing");
        keep = false;
      }
      if (!keep) {
        closeConnection(i);
      }
    }
  }
}

// Takes clients until none is waiting or the limit is reached. A non-empty result ends run(), so
// only failures that make the listener useless may return one.
std::string Server::acceptConnections(int listenFd) {
  while (connections_.size() < kMaxConnections) {
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        return "";
      }
      // These concern a single pending connection or an interrupted call, so the next accept may
      // still work.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
        continue;
      }
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of resources for now; the pending connection waits in the backlog.
        logger_.log(LogLevel::Warn, "accept: " + errnoText(error));
        return "";
      }
      return "accept: " + errnoText(error);
    }
    Connection connection;
    connection.fd = fd;
    connection.peer = formatAddress(reinterpret_cast<sockaddr*>(&peer), peerLength);
    // Covers reading and writing together; it is not extended as bytes arrive, and writeTo()
    // replaces it once the answer is out.
    connection.deadline = Clock::now() + kRequestTimeout;
    connections_.push_back(std::move(connection));
  }
  return "";
}

// Gathers bytes across calls in received and parses the whole of it again after each piece, so a
// request head may arrive split at any point.
bool Server::readFrom(Connection& connection) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return true;
      }
      logger_.log(LogLevel::Debug, connection.peer + ": recv: " + errnoText(errno));
      return false;
    }
    if (got == 0) {
      if (!connection.received.empty()) {
        logger_.log(LogLevel::Debug, connection.peer + ": closed before a whole request arrived");
      }
      return false;
    }
    connection.received.append(buffer, static_cast<std::size_t>(got));
    HttpRequest request;
    HttpResponse response;
    // In the Incomplete case, continue belongs to the for loop and reads more; the breaks leave
    // just the switch and go on to send the answer.
    switch (parseRequestHead(connection.received, request)) {
      case HeadStatus::Incomplete:
        continue;
      case HeadStatus::Complete:
        response = respond(request, identity_);
        logger_.log(LogLevel::Debug, connection.peer + " " + request.method + " " + request.target + " " +
                                         request.version + " -> " + std::to_string(response.status));
        break;
      case HeadStatus::Bad:
        response = errorResponse(400);
        logger_.log(LogLevel::Warn, connection.peer + ": malformed request line -> 400");
        break;
      case HeadStatus::TooLarge:
        response = errorResponse(431);
        logger_.log(LogLevel::Warn, connection.peer + ": request head longer than " +
                                        std::to_string(kMaxRequestHead) + " bytes -> 431");
        break;
    }
    // Bytes that came after the head are dropped with it, as a connection serves one request.
    connection.received.clear();
    connection.pending = std::move(response.bytes);
    connection.sent = 0;
    connection.state = State::Writing;
    // Sends at once instead of waiting for another poll round. The state is already Writing, so if
    // the socket fills up run() will wait for POLLOUT.
    return writeTo(connection);
  }
}

// Resumes where the last call stopped: if 4000 of 10000 bytes went out, sent is 4000 and the next
// call offers the remaining 6000.
bool Server::writeTo(Connection& connection) {
  while (connection.sent < connection.pending.size()) {
    ssize_t sent = ::send(connection.fd, connection.pending.data() + connection.sent,
                          connection.pending.size() - connection.sent, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return true;
      }
      logger_.log(LogLevel::Debug, connection.peer + ": send: " + errnoText(errno));
      return false;
    }
    connection.sent += static_cast<std::size_t>(sent);
  }
  // Closing just the sending side tells the client that the answer is complete, while its leftover
  // bytes can still be read and thrown away.
  if (::shutdown(connection.fd, SHUT_WR) != 0) {
    logger_.log(LogLevel::Debug, connection.peer + ": shutdown: " + errnoText(errno));
    return false;
  }
  connection.pending.clear();
  connection.state = State::Draining;
  connection.deadline = Clock::now() + kDrainTimeout;
  return true;
}

// Done when the client closes its side, on an error or past the byte limit; an empty socket keeps
// the connection until its deadline.
bool Server::drain(Connection& connection) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (got == 0) {
      return false;
    }
    connection.drained += static_cast<std::size_t>(got);
    if (connection.drained > kMaxDrained) {
      return false;
    }
  }
}

// The descriptor is closed first because Connection does not close it when destroyed. References
// to this or later elements are invalid afterwards.
void Server::closeConnection(std::size_t index) {
  closeFd(connections_[index].fd);
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

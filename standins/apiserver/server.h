#ifndef ZLVR_STANDINS_APISERVER_SERVER_H_
#define ZLVR_STANDINS_APISERVER_SERVER_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "http.h"
#include "logger.h"
#include "options.h"

// A small HTTP/1.1 server: one thread, one poll loop, one request per
// connection. SIGTERM and SIGINT end run() cleanly.
class Server {
 public:
  Server(const ApiserverOptions& options, const Logger& logger);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Checks the work directory, takes over SIGTERM and SIGINT, resolves the
  // host and listens on every address it names. Returns "" on success.
  std::string open();

  // Serves until SIGTERM or SIGINT arrives; returns "" then, or the error that
  // stopped it.
  std::string run();

 private:
  using Clock = std::chrono::steady_clock;

  enum class State { Reading, Writing, Draining };

  struct Connection {
    int fd = -1;
    std::string peer;
    State state = State::Reading;
    std::string received;
    std::string pending;
    std::size_t sent = 0;
    std::size_t drained = 0;
    Clock::time_point deadline;
  };

  std::string listenOn(const std::string& portText);
  std::string acceptConnections(int listenFd);
  // Each returns false when the connection is finished and must be closed.
  bool readFrom(Connection& connection);
  bool writeTo(Connection& connection);
  bool drain(Connection& connection);
  void closeConnection(std::size_t index);

  ServerIdentity identity_;
  const Logger& logger_;
  int signalFd_ = -1;
  std::vector<int> listenFds_;
  std::vector<Connection> connections_;
};

#endif  // ZLVR_STANDINS_APISERVER_SERVER_H_

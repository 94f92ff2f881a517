// Stand-in for the local HTTP module: accepts the module's command line and
// answers GET / with a status page (the command line and the process id), so
// that the package can be installed and tested without the real module. The
// HTTP side is libevent's evhttp.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <nlohmann/json.hpp>

// The cryptography provider's libraries, as the real module links against them.
extern "C" {
const char* zlvr_standin_capi10_name();
const char* zlvr_standin_capi20_name();
const char* zlvr_standin_rdrsup_name();
}

namespace {

// In libevent's order of severity (EVENT_LOG_DEBUG to EVENT_LOG_ERR).
const char* const kLevelNames[] = {"debug", "info", "warn", "error"};
enum Level { Debug, Info, Warn, Error };

struct Options {
  int logLevel = Info;
  std::string host = "localhost";
  int port = 9443;
  std::string workDir;
  bool help = false;
};

int logThreshold = Info;

// One line per message on standard error; the journal adds the time.
void log(int level, const std::string& message) {
  if (level >= logThreshold) {
    std::string line = std::string(kLevelNames[level]) + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void logLibeventMessage(int severity, const char* message) {
  log(std::clamp(severity, static_cast<int>(Debug), static_cast<int>(Error)), std::string("libevent: ") + message);
}

std::string usage(const std::string& program) {
  return "Usage: " + program +
         " [-log-level debug|info|warn|error] [-host HOST] [-port PORT] WORKDIR\n"
         "  -log-level LEVEL  lowest level written to standard error (default info)\n"
         "  -host HOST        host name or address to listen on, every address it names (default localhost)\n"
         "  -port PORT        TCP port to listen on (default 9443)\n"
         "  WORKDIR           existing directory for the module's working files\n";
}

// Flags in the single-dash style of the service unit ("-port 9443",
// "-port=9443", two dashes work too) up to the first other argument or "--",
// then exactly one argument, the work directory. Returns "" or the problem.
std::string parseCommandLine(int argc, char** argv, Options& options) {
  static const option kFlags[] = {{"log-level", required_argument, nullptr, 'l'},
                                  {"host", required_argument, nullptr, 'H'},
                                  {"port", required_argument, nullptr, 'p'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int flag;
  while ((flag = getopt_long_only(argc, argv, "+:h", kFlags, nullptr)) != -1) {
    std::string value = optarg != nullptr ? optarg : "";
    if (flag == 'l') {
      auto name = std::find(std::begin(kLevelNames), std::end(kLevelNames), value);
      if (name == std::end(kLevelNames)) {
        return "invalid value \"" + value + "\" for -log-level: expected debug, info, warn or error";
      }
      options.logLevel = static_cast<int>(name - std::begin(kLevelNames));
    } else if (flag == 'H') {
      if (value.empty()) {
        return "invalid value \"\" for -host: expected a host name or address";
      }
      options.host = value;
    } else if (flag == 'p') {
      const char* end = value.data() + value.size();
      auto parsed = std::from_chars(value.data(), end, options.port);
      if (value.empty() || parsed.ec != std::errc() || parsed.ptr != end || options.port < 1 || options.port > 65535) {
        return "invalid value \"" + value + "\" for -port: expected a number from 1 to 65535";
      }
    } else if (flag == 'h') {
      options.help = true;
    } else if (flag == ':') {
      return "flag needs an argument: " + std::string(argv[optind - 1]);
    } else {
      return "flag provided but not defined: " + std::string(argv[optind - 1]);
    }
  }
  if (options.help) {
    return "";
  }
  if (optind == argc) {
    return "missing the work directory argument";
  }
  if (optind + 1 < argc) {
    return "unexpected argument after the work directory: " + std::string(argv[optind + 1]);
  }
  options.workDir = argv[optind];
  return options.workDir.empty() ? "the work directory argument is empty" : "";
}

std::string statusPage(const Options& options) {
  nlohmann::ordered_json page = {{"service", "apiserver"},
                                 {"status", "running"},
                                 {"logLevel", kLevelNames[options.logLevel]},
                                 {"host", options.host},
                                 {"port", options.port},
                                 {"workDir", options.workDir},
                                 {"pid", static_cast<long>(::getpid())}};
  // Bytes that are not UTF-8 (a path may hold any) become U+FFFD.
  return page.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void answerStatusPage(evhttp_request* request, void* context) {
  const Options& options = *static_cast<const Options*>(context);
  evkeyvalq* headers = evhttp_request_get_output_headers(request);
  evhttp_cmd_type method = evhttp_request_get_command(request);
  if (method != EVHTTP_REQ_GET && method != EVHTTP_REQ_HEAD) {
    evhttp_add_header(headers, "Allow", "GET, HEAD");
    evhttp_send_reply(request, HTTP_BADMETHOD, "Method Not Allowed", nullptr);
    return;
  }
  std::string page = statusPage(options);
  if (evbuffer_add(evhttp_request_get_output_buffer(request), page.data(), page.size()) != 0) {
    evhttp_send_error(request, HTTP_INTERNAL, nullptr);
    return;
  }
  evhttp_add_header(headers, "Content-Type", "application/json");
  evhttp_add_header(headers, "Cache-Control", "no-store");
  evhttp_send_reply(request, HTTP_OK, "OK", nullptr);
  log(Debug, std::string(method == EVHTTP_REQ_GET ? "GET " : "HEAD ") + evhttp_request_get_uri(request) + " -> 200");
}

void stopOnSignal(evutil_socket_t number, short, void* base) {
  log(Info, std::string("received ") + (number == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
  event_base_loopbreak(static_cast<event_base*>(base));
}

std::string addressName(const addrinfo& address) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(address.ai_addr, address.ai_addrlen, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return (address.ai_family == AF_INET6 ? std::string("[") + host + "]" : std::string(host)) + ":" + port;
}

// Opens a listening socket on one address. Returns "" or the failing call,
// with its errno in error.
std::string openListener(const addrinfo& address, int& fd, int& error) {
  fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return "socket";
  }
  int on = 1;
  std::string failed;
  // SO_REUSEADDR lets a restarted module listen while old connections linger
  // in TIME_WAIT; on Linux it never lets two servers share the port.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    failed = "setsockopt SO_REUSEADDR";
  } else if (address.ai_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    failed = "setsockopt IPV6_V6ONLY";
  } else if (::bind(fd, address.ai_addr, address.ai_addrlen) != 0) {
    failed = "bind";
  } else if (::listen(fd, 64) != 0) {
    failed = "listen";
  }
  if (!failed.empty()) {
    error = errno;
    ::close(fd);  // never used: nothing to lose
    fd = -1;
  }
  return failed;
}

// Listens on every address the host names, so that a client reaches the
// module whichever it tries (localhost: 127.0.0.1 and ::1). An address this
// machine lacks (IPv6 switched off) is skipped while another one serves.
std::string listenOn(evhttp* http, const Options& options) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  int rc = ::getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints, &addresses);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return "resolve host \"" + options.host + "\": getaddrinfo: " + reason;
  }
  std::string result;
  std::string skipped;
  int listening = 0;
  for (addrinfo* address = addresses; address != nullptr && result.empty(); address = address->ai_next) {
    std::string name = addressName(*address);
    int fd = -1;
    int error = 0;
    std::string failed = openListener(*address, fd, error);
    if (failed.empty()) {
      if (evhttp_accept_socket_with_handle(http, fd) == nullptr) {
        ::close(fd);
        result = "listen on " + name + ": evhttp_accept_socket_with_handle failed";
      } else {
        log(Info, "listening on " + name);
        ++listening;
      }
      continue;
    }
    std::string message = "listen on " + name + ": " + failed + ": " + std::strerror(error);
    if (error == EAFNOSUPPORT || error == EADDRNOTAVAIL) {
      log(Warn, "skipping: " + message);
      skipped = skipped.empty() ? message : skipped;
    } else if (error == EADDRINUSE) {
      result = message + " (port " + std::to_string(options.port) + " is taken: is another instance already running?)";
    } else {
      result = message;
    }
  }
  ::freeaddrinfo(addresses);
  if (result.empty() && listening == 0) {
    result = skipped.empty() ? "resolve host \"" + options.host + "\": no address to listen on" : skipped;
  }
  return result;
}

// Serves until SIGTERM or SIGINT arrives; returns "" then, else what kept it
// from serving.
std::string serve(Options& options) {
  struct stat info;
  if (::stat(options.workDir.c_str(), &info) != 0) {
    return "work directory " + options.workDir + ": stat: " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return "work directory " + options.workDir + ": not a directory";
  }
  // A client that goes away must not end the module; a write then fails instead.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    return std::string("signal SIGPIPE: ") + std::strerror(errno);
  }
  event_set_log_callback(logLibeventMessage);
  std::unique_ptr<event_base, decltype(&event_base_free)> base(event_base_new(), event_base_free);
  if (!base) {
    return "event_base_new failed";
  }
  std::unique_ptr<evhttp, decltype(&evhttp_free)> http(evhttp_new(base.get()), evhttp_free);
  if (!http) {
    return "evhttp_new failed";
  }
  if (evhttp_set_cb(http.get(), "/", answerStatusPage, &options) != 0) {
    return "evhttp_set_cb / failed";
  }
  // Taken over before the port opens, so that every stop once it is open is clean.
  std::vector<std::unique_ptr<event, decltype(&event_free)>> stops;
  for (int number : {SIGTERM, SIGINT}) {
    stops.emplace_back(evsignal_new(base.get(), number, stopOnSignal, base.get()), event_free);
    if (!stops.back() || event_add(stops.back().get(), nullptr) != 0) {
      return std::string("evsignal_add ") + (number == SIGINT ? "SIGINT" : "SIGTERM") + " failed";
    }
  }
  std::string error = listenOn(http.get(), options);
  if (!error.empty()) {
    return error;
  }
  log(Info, "started: pid " + std::to_string(::getpid()) + ", work directory " + options.workDir);
  log(Debug, std::string("provider: ") + zlvr_standin_capi10_name() + ", " + zlvr_standin_capi20_name() + ", " +
                 zlvr_standin_rdrsup_name());
  if (event_base_dispatch(base.get()) < 0) {
    return "event_base_dispatch failed";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
  std::string program = slash != nullptr ? slash + 1 : argc > 0 ? argv[0] : "apiserver";
  Options options;
  std::string error = parseCommandLine(argc, argv, options);
  if (!error.empty()) {
    std::fputs((program + ": " + error + "\n" + usage(program)).c_str(), stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(usage(program).c_str(), stdout);
    return 0;
  }
  logThreshold = options.logLevel;
  error = serve(options);
  if (!error.empty()) {
    log(Error, error);
    return 1;
  }
  return 0;
}

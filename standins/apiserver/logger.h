#ifndef ZLVR_STANDINS_APISERVER_LOGGER_H_
#define ZLVR_STANDINS_APISERVER_LOGGER_H_

#include <string>
#include <string_view>

enum class LogLevel { Debug, Info, Warn, Error };

// Accepts "debug", "info", "warn" (or "warning") and "error". Returns "" on
// success, else a message naming the rejected text.
std::string parseLogLevel(std::string_view text, LogLevel& level);

const char* logLevelName(LogLevel level);

// Writes one line per message to a file descriptor (standard error by default),
// dropping messages below the threshold. The service manager adds time stamps,
// so lines carry only the level and the text.
class Logger {
 public:
  explicit Logger(LogLevel threshold, int fd = 2) : threshold_(threshold), fd_(fd) {}

  bool enabled(LogLevel level) const { return level >= threshold_; }
  void log(LogLevel level, std::string_view message) const;

 private:
  LogLevel threshold_;
  int fd_;
};

#endif  // ZLVR_STANDINS_APISERVER_LOGGER_H_

#include "logger.h"

#include <cerrno>
#include <unistd.h>

std::string parseLogLevel(std::string_view text, LogLevel& level) {
  if (text == "debug") {
    level = LogLevel::Debug;
  } else if (text == "info") {
    level = LogLevel::Info;
  } else if (text == "warn" || text == "warning") {
    level = LogLevel::Warn;
  } else if (text == "error") {
    level = LogLevel::Error;
  } else {
    return "unknown log level \"" + std::string(text) + "\" (use debug, info, warn or error)";
  }
  return "";
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
  }
  return "?";
}

void Logger::log(LogLevel level, std::string_view message) const {
  if (!enabled(level)) {
    return;
  }
  std::string line = logLevelName(level);
  line += ": ";
  line += message;
  line += '\n';
  // One write per line keeps lines whole in the journal. A failed write to the
  // log has nowhere to be reported, so the loop only retries interruptions and
  // finishes short writes.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

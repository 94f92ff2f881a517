#include "failure_line.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

std::string formatFailureLine(const std::string& text, std::time_t when) {
  std::tm local{};
  char stamp[32] = "0000/00/00 00:00:00";
  if (localtime_r(&when, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  }
  return std::string(stamp) + " " + text + "\n";
}

void writeFailureLine(const std::string& text) {
  // The wall clock as date(1) reads it: time() may still give the last second
  // for a few milliseconds after the clock has passed into the next one.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string line = formatFailureLine(text, now.tv_sec);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t result = write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      // Nowhere left to report to; the exit status still tells.
      return;
    }
    written += static_cast<std::size_t>(result);
  }
}

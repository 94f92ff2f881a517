#include "setup_result.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "system_error.h"

namespace {

const char kResultName[] = "install_ondrela.result";
const char kLogName[] = "install_ondrela.log";

// More than any outcome word; the rest of a longer file is not looked at.
constexpr size_t kReadLimit = 64;

}  // namespace

SetupResultFile::~SetupResultFile() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

std::string SetupResultFile::create(const std::string& packageDir) {
  path_ = packageDir + "/" + kResultName;
  // The outcome of an earlier run must not pass for this one's.
  if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return "remove " + path_ + ": " + systemErrorText(errno);
  }
  fd_ = open(path_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    return "open " + path_ + ": " + systemErrorText(errno);
  }
  return "";
}

std::string SetupResultFile::read(std::string* outcome) const {
  char buffer[kReadLimit];
  size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t count = pread(fd_, buffer + length, sizeof buffer - length,
                                static_cast<off_t>(length));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return "read " + path_ + ": " + systemErrorText(errno);
    }
    if (count == 0) {
      break;
    }
    length += static_cast<size_t>(count);
  }
  const std::string text(buffer, length);
  *outcome = text.substr(0, text.find('\n'));
  return "";
}

std::string SetupResultFile::waitForStart(int seconds) const {
  const timespec pause = {0, 100 * 1000 * 1000};
  for (int tick = 0; tick <= seconds * 10; ++tick) {
    struct stat info;
    if (fstat(fd_, &info) != 0) {
      return "read " + path_ + ": " + systemErrorText(errno);
    }
    if (info.st_size > 0) {
      return "";
    }
    nanosleep(&pause, nullptr);
  }
  return "";
}

std::string SetupResultFile::waitForEnd() const {
  // A shared lock is granted once the script's exclusive one is gone; it is
  // given back at once, so a later script could still take its own.
  while (flock(fd_, LOCK_SH) != 0) {
    if (errno != EINTR) {
      return "lock " + path_ + ": " + systemErrorText(errno);
    }
  }
  flock(fd_, LOCK_UN);
  return "";
}

std::string setupOutcomeError(const std::string& outcome, const std::string& terminalError,
                              const std::string& packageDir) {
  const std::string log = packageDir + "/" + kLogName;
  if (outcome == "complete") {
    return terminalError;
  }
  if (outcome.empty()) {
    if (!terminalError.empty()) {
      return terminalError;
    }
    return "the client set-up did not start in the terminal window";
  }
  if (outcome == "started") {
    return "the client set-up window was closed before the set-up ended: see " + log;
  }
  return "the client set-up did not complete: see " + log;
}

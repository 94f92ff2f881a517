// Test stand-in for a program started by the command runner. Appends to the
// file named by ZLVR_RECORD one "key=value" line per fact about how it was
// started, then exits with ZLVR_EXIT_STATUS or kills itself with ZLVR_SIGNAL.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

namespace {

std::string link(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "(none)" : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  const char* recordPath = std::getenv("ZLVR_RECORD");
  if (recordPath == nullptr) {
    return 101;
  }
  std::ofstream record(recordPath, std::ios::app);
  for (int i = 0; i < argc; ++i) {
    record << "arg=" << argv[i] << "\n";
  }
  char cwd[PATH_MAX];
  record << "cwd=" << (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "(unknown)") << "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PWD=", 4) == 0 || std::strncmp(*entry, "ZLVR_MARK=", 10) == 0) {
      record << "env=" << *entry << "\n";
    }
  }
  record << "pid=" << getpid() << "\n";
  record << "session=" << getsid(0) << "\n";
  for (int fd = 0; fd <= 2; ++fd) {
    record << "fd" << fd << "=" << link("/proc/self/fd/" + std::to_string(fd)) << "\n";
  }
  record.close();
  if (!record) {
    return 102;
  }
  if (const char* signalNumber = std::getenv("ZLVR_SIGNAL")) {
    kill(getpid(), std::atoi(signalNumber));
  }
  const char* status = std::getenv("ZLVR_EXIT_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}

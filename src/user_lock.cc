/*
 * Keeps runs of one user apart with flock() on two files in the home directory. InstallerLock
 * keeps its descriptor open, and with it the lock, until it is destroyed. checkNoSetupRunning
 * merely probes the other file and lets go at once. Both lock through lockWithoutWaiting and tell
 * a held lock, EWOULDBLOCK, from other errors.
 */
#include "user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "system_error.h"

namespace {

const char kInstallerLockName[] = ".zlvr_installer.lock";
const char kSetupLockName[] = ".zlvr_setup.lock";

int lockWithoutWaiting(int fd, int operation) {
  int result = 0;
  do {
    // LOCK_NB makes a held lock fail at once. A call interrupted by a signal is repeated, so
    // callers never see EINTR.
    result = flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

InstallerLock::~InstallerLock() {
  if (fd_ >= 0) {
    // Closing releases the lock. The file stays: if it were removed, two runs could lock different
    // files under the same name.
    close(fd_);
  }
}

std::string InstallerLock::acquire(const std::string& homeDir) {
  const std::string path = homeDir + "/" + kInstallerLockName;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    return "open " + path + ": " + systemErrorText(errno);
  }
  if (lockWithoutWaiting(fd_, LOCK_EX) != 0) {
    if (errno == EWOULDBLOCK) {
      return "another install_zlvr is running for this user (it holds " + path +
             "): let it finish, then run install_zlvr again";
    }
    return "lock " + path + ": " + systemErrorText(errno);
  }
  return "";
}

std::string checkNoSetupRunning(const std::string& homeDir) {
  const std::string path = homeDir + "/" + kSetupLockName;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return "";
    }
    return "open " + path + ": " + systemErrorText(errno);
  }
  // A shared lock is refused only while a set-up holds its exclusive one.
  std::string error;
  if (lockWithoutWaiting(fd, LOCK_SH) != 0) {
    if (errno == EWOULDBLOCK) {
      error = "the client set-up of an earlier install_zlvr run is still open in its window (it "
              "holds " + path + "): finish it or close that window, then run install_zlvr again";
    } else {
      error = "lock " + path + ": " + systemErrorText(errno);
    }
  }
  // Also drops the shared lock, which would otherwise keep a starting set-up from its exclusive
  // one.
  close(fd);
  return error;
}

std::string homeDirectory(std::string* error) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    *error = "HOME is not set: run install_zlvr in a terminal of your desktop session";
    return "";
  }
  return home;
}

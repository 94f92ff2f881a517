/*
 * Tells whether this session can reach the service manager of the user the installer runs as.
 * checkUserSession compares the login uid first and turns to the runtime directory if that passes;
 * the first text that is not empty is the answer. The two checks treat doubt differently: a login
 * uid that cannot be read or understood passes, while a runtime directory that cannot be examined
 * is refused.
 */
#include "user_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system_error.h"
#include "unix_socket_address.h"

namespace {

const char kLogInAsThisUser[] =
    "log in to the desktop as this user and run install_zlvr in a terminal there, or from the "
    "file manager";

// The kernel's value for a process that no login has marked.
const char kNoLoginUid[] = "4294967295";

// Takes what a single read of up to 64 bytes gives, ample for a decimal uid. ok tells a file that
// could not be read from an empty one, as both return "".
std::string readSmallFile(const std::string& path, bool* ok) {
  *ok = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return "";
  }
  char buffer[64];
  ssize_t length = 0;
  do {
    length = read(fd, buffer, sizeof buffer);
  } while (length < 0 && errno == EINTR);
  close(fd);
  if (length < 0) {
    return "";
  }
  *ok = true;
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Connects to the Unix socket at path and leaves again. A local socket whose
// queue is full (EAGAIN) has a server behind it.
std::string connectOnce(const std::string& path) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!unixSocketAddress(path, false, &address, &length)) {
    // No system call has failed here, so errno says nothing and the code is given by hand.
    return "connect " + path + ": " + systemErrorText(ENAMETOOLONG);
  }
  // Non-blocking, so that a server with a full queue gives EAGAIN at once instead of holding up
  // the installer.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return "socket: " + systemErrorText(errno);
  }
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno != EAGAIN) {
    // Kept before close(), which may change errno.
    error = errno;
  }
  close(fd);
  if (error != 0) {
    return "connect " + path + ": " + systemErrorText(error);
  }
  return "";
}

std::string noManager(const std::string& cause) {
  return "the user's service manager cannot be reached from this session (" + cause +
         "; as after sudo, su or a remote shell): " + kLogInAsThisUser;
}

}  // namespace

std::string checkLoginUser(const std::string& loginUidPath, uid_t uid) {
  bool ok = false;
  std::string loginUid = readSmallFile(loginUidPath, &ok);
  // The uid is compared as text below, so "1000\n" has to become "1000" first.
  while (!loginUid.empty() && (loginUid.back() == '\n' || loginUid.back() == ' ')) {
    loginUid.pop_back();
  }
  // Refusing takes a clear mismatch: content that is no plain number counts as no login.
  if (!ok || loginUid.empty() || loginUid == kNoLoginUid ||
      loginUid.find_first_not_of("0123456789") != std::string::npos) {
    return "";
  }
  if (loginUid == std::to_string(uid)) {
    return "";
  }
  return "this session was logged in as another user (login uid " + loginUid +
         ", install_zlvr runs as uid " + std::to_string(uid) +
         "; su keeps the login of the user who ran it): " + kLogInAsThisUser;
}

std::string checkUserServiceManager(const std::string& runtimeDir, uid_t uid) {
  if (runtimeDir.empty()) {
    return noManager("XDG_RUNTIME_DIR is not set");
  }
  struct stat info;
  if (stat(runtimeDir.c_str(), &info) != 0) {
    return noManager("XDG_RUNTIME_DIR " + runtimeDir + ": " + systemErrorText(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return noManager("XDG_RUNTIME_DIR " + runtimeDir + ": " + systemErrorText(ENOTDIR));
  }
  // Entering the directory proves too little: root may enter that of uid 1000, so uid 0 has to be
  // refused by ownership.
  if (info.st_uid != uid) {
    return noManager("XDG_RUNTIME_DIR " + runtimeDir + " belongs to uid " +
                     std::to_string(info.st_uid) + ", install_zlvr runs as uid " +
                     std::to_string(uid));
  }
  // On a directory X_OK is the right to reach the entries in it, here the sockets. access() asks
  // for the real uid, the same one that checkUserSession passes.
  if (access(runtimeDir.c_str(), X_OK) != 0) {
    return noManager("XDG_RUNTIME_DIR " + runtimeDir + ": " + systemErrorText(errno));
  }
  const std::string managerError = connectOnce(runtimeDir + "/systemd/private");
  if (managerError.empty()) {
    return "";
  }
  const std::string busError = connectOnce(runtimeDir + "/bus");
  if (busError.empty()) {
    return "";
  }
  // Neither socket answered, so both causes are named, in the order they were tried.
  return noManager(managerError + "; " + busError);
}

std::string checkUserSession() {
  const std::string error = checkLoginUser("/proc/self/loginuid", getuid());
  if (!error.empty()) {
    return error;
  }
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  // An unset variable and an empty one are refused alike.
  return checkUserServiceManager(runtimeDir != nullptr ? runtimeDir : "", getuid());
}

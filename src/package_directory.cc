#include "package_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system_error.h"

std::string preparePackageDirectory(const std::string& dir) {
  // Created here rather than by tar: once the directory exists and is ours,
  // nobody else can put anything in its place before tar runs (in a sticky
  // directory such as /tmp, only the owner may remove or rename an entry).
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return "mkdir " + dir + ": " + systemErrorText(errno);
  }
  // Looked at whether or not mkdir made it: tar would follow a symbolic link,
  // replace a file of the user's with a directory, and fill another user's
  // directory with scripts that this user is about to run.
  struct stat info;
  if (lstat(dir.c_str(), &info) != 0) {
    return "lstat " + dir + ": " + systemErrorText(errno);
  }
  if (S_ISLNK(info.st_mode)) {
    return "unpack " + dir + ": is a symbolic link";
  }
  if (!S_ISDIR(info.st_mode)) {
    return "unpack " + dir + ": is not a directory";
  }
  if (info.st_uid != geteuid()) {
    return "unpack " + dir + ": is owned by another user";
  }
  return "";
}

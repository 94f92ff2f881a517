/*
 * Finds the type of the file system that holds the current directory and refuses those that keep
 * no modes. The directory's device number from stat() is looked up in the mount table, and the
 * type found there is compared with a fixed list. Where stat() fails or no type is found, the
 * answer is "", which lets the run go on.
 */
#include "unix_permissions.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace {

// Drives whose files have no modes of their own.
const char* const kWithoutPermissions[] = {"vfat", "msdos", "exfat", "fuseblk", "fuse.fusefat",
                                           "fuse.exfat"};

}  // namespace

std::string mountedFileSystemType(dev_t dev, std::istream& mountinfo) {
  const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(mountinfo, line)) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
    // device is the third field, the type the first after the lone "-".
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string majorMinor;
    if (!(fields >> id >> parent >> majorMinor) || majorMinor != device) {
      continue;
    }
    std::string field;
    // The number of optional fields varies, so they are skipped up to the "-", not counted. A line
    // that ends before it leaves fields failed, and the search goes on.
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (fields >> type) {
      return type;
    }
  }
  return "";
}

std::string checkUnixPermissions() {
  struct stat info;
  if (stat(".", &info) != 0) {
    return "";
  }
  std::ifstream mountinfo("/proc/self/mountinfo");
  const std::string type = mountedFileSystemType(info.st_dev, mountinfo);
  for (const char* without : kWithoutPermissions) {
    if (type == without) {
      char cwd[PATH_MAX];
      const std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
      return "the current directory " + dir + " is on a drive without Unix permissions (" + type +
             "): copy install_zlvr into your home folder and run it there";
    }
  }
  return "";
}

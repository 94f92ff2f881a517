/*
 * Adds an explanation to a write error when too little space is left, measured after the failure
 * by asking the file system.
 */
#include "free_space.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>

std::string withFullDiskNote(const std::string& error, const std::string& dir,
                             std::uint64_t neededBytes) {
  struct statvfs info;
  if (statvfs(dir.c_str(), &info) != 0) {
    return error;
  }
  const std::uint64_t freeBytes =
      static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  if (freeBytes >= neededBytes) {
    return error;
  }
  char path[PATH_MAX];
  const std::string where = realpath(dir.c_str(), path) != nullptr ? path : dir;
  // Free space is rounded down and the need up: 49152 bytes free and 49153 needed read as 48 and
  // 49 KiB.
  return error + ": the disk is full (" + std::to_string(freeBytes / 1024) +
         " KiB free on the file system of " + where + ", " +
         std::to_string((neededBytes + 1023) / 1024) +
         " KiB needed): free some space, then run install_zlvr again";
}

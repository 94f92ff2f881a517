#ifndef ZLVR_PACKAGE_DIRECTORY_H_
#define ZLVR_PACKAGE_DIRECTORY_H_

#include <string>

// Makes sure that dir is a real directory of the user who runs the installer
// (effective user id) before anything is unpacked into it: creates it (mode
// 0755 before the umask) when absent, accepts an existing one only if it is
// a directory, not a symbolic link, owned by that user. Returns "" when dir
// may be unpacked into, else "unpack <dir>: is a symbolic link",
// "unpack <dir>: is not a directory", "unpack <dir>: is owned by another user"
// or "mkdir|lstat <dir>: <system error text>". Whatever is in the place is
// left as it was.
std::string preparePackageDirectory(const std::string& dir);

#endif  // ZLVR_PACKAGE_DIRECTORY_H_

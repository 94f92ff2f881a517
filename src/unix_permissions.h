#ifndef ZLVR_UNIX_PERMISSIONS_H_
#define ZLVR_UNIX_PERMISSIONS_H_

#include <sys/types.h>

#include <istream>
#include <string>

// The file system type of the mount that device dev belongs to, as the
// kernel lists it in mountinfo (proc(5): "vfat", "fuseblk", "fuse.fusefat",
// ...); "" when no mount of it is listed.
std::string mountedFileSystemType(dev_t dev, std::istream& mountinfo);

// Whether the current directory keeps Unix permissions, as the package
// needs: a FAT or exFAT drive (a USB stick, mounted by the kernel or through
// FUSE, or an NTFS one through FUSE's block-device mounts) fixes every
// file's mode at mount time, refuses or ignores chmod, and may not take the
// package's Cyrillic file names; unpacked there, the package would lose the
// modes of its scripts and of the module. Returns "" when it does (or when
// the mounts cannot be read), else the text that names the directory and the
// file system and tells the user to run the installer from the home folder.
std::string checkUnixPermissions();

#endif  // ZLVR_UNIX_PERMISSIONS_H_

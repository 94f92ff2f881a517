#include "unix_permissions.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// From a desktop with its home on ext4, a FAT stick and an exFAT one mounted
// through FUSE, and a bind mount of the stick.
const char kMountinfo[] =
    "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "41 22 0:38 / /run/user/1000 rw,nosuid shared:2 - tmpfs tmpfs rw,size=814k,mode=700\n"
    "60 41 8:17 / /run/media/user/STICK rw,nosuid,nodev shared:3 - vfat /dev/sdb1 "
    "rw,uid=1000,gid=1000,fmask=0022,dmask=0022,showexec\n"
    "61 41 0:52 / /run/media/user/EXFAT rw,nosuid,nodev shared:4 - fuseblk /dev/sdc1 "
    "rw,user_id=0,group_id=0,allow_other\n"
    "62 22 8:17 /dir /home/user/stick-dir rw shared:3 - vfat /dev/sdb1 rw\n";

TEST(MountedFileSystemTypeTest, FindsTheMountOfTheDevice) {
  struct Case {
    unsigned majorNumber;
    unsigned minorNumber;
    const char* type;
  };
  const Case cases[] = {
      {254, 1, "ext4"}, {0, 38, "tmpfs"}, {8, 17, "vfat"}, {0, 52, "fuseblk"},
      // No such mount: 8:1 is no prefix of 8:17's match.
      {8, 1, ""},
  };
  for (const Case& c : cases) {
    std::istringstream mountinfo(kMountinfo);
    EXPECT_EQ(mountedFileSystemType(makedev(c.majorNumber, c.minorNumber), mountinfo), c.type)
        << c.majorNumber << ":" << c.minorNumber;
  }
}

TEST(MountedFileSystemTypeTest, TakesTheTypeAfterTheSeparatorWhateverTheOptionalFields) {
  // No optional fields at all, and several.
  std::istringstream none("70 22 0:60 / /mnt rw - fuse.fusefat fusefat rw\n");
  EXPECT_EQ(mountedFileSystemType(makedev(0, 60), none), "fuse.fusefat");
  std::istringstream several("71 22 0:61 / /mnt rw shared:7 master:2 unbindable - exfat /dev/sdd1 rw\n");
  EXPECT_EQ(mountedFileSystemType(makedev(0, 61), several), "exfat");
  std::istringstream cut("72 22 0:62 / /mnt rw shared:7\n");
  EXPECT_EQ(mountedFileSystemType(makedev(0, 62), cut), "");
}

}  // namespace

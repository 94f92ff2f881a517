/*
 * Runs preparePackageDirectory on a real file system: on an absent path, on a directory already
 * there, and on objects it must refuse. The tests compare the returned text, "" or the full
 * message, and mostly look at the path again, since a refusal has to leave what it found
 * unchanged. The fixture supplies a scratch directory and a fixed umask, and puts the old umask
 * back afterwards.
 */
#include "package_directory.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

class PreparePackageDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("package_directory_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    // Fixed so that the mode check does not depend on the caller: 0755 less 022 stays 0755, while
    // an inherited 077 would give 0700.
    oldUmask_ = umask(022);
  }
  void TearDown() override {
    umask(oldUmask_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
  mode_t oldUmask_ = 0;
};

TEST_F(PreparePackageDirectoryTest, CreatesAnAbsentDirectoryOfTheUsersOwn) {
  const fs::path path = dir_ / "zlvr_installer";
  EXPECT_EQ(preparePackageDirectory(path.string()), "");
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(fs::is_empty(path));
}

TEST_F(PreparePackageDirectoryTest, AcceptsTheUsersOwnDirectoryAsItIs) {
  const fs::path path = dir_ / "zlvr_installer";
  fs::create_directory(path);
  // 0700 differs from the 0755 that mkdir asks for, so a change of mode on an existing directory
  // would show below.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  writeFile(path / "service_status.sh", "kept");
  EXPECT_EQ(preparePackageDirectory(path.string()), "");
  EXPECT_EQ(readFile(path / "service_status.sh"), "kept");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
}

TEST_F(PreparePackageDirectoryTest, RefusesAnythingButADirectoryAndLeavesItAlone) {
  const fs::path target = dir_ / "private";
  const fs::path missing = dir_ / "missing";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a symbolic link to a directory", [&](const fs::path& p) { fs::create_symlink(target, p); },
       "is a symbolic link"},
      {"a dangling symbolic link", [&](const fs::path& p) { fs::create_symlink(missing, p); },
       "is a symbolic link"},
      {"a regular file", [](const fs::path& p) { writeFile(p, "the user's own file"); },
       "is not a directory"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "zlvr_installer";
    // remove_all takes away a link itself and not what it points to, so target is cleared
    // separately. It is made again before plant runs, so that the first link leads to a real
    // directory.
    fs::remove_all(path);
    fs::remove_all(target);
    fs::create_directory(target);
    c.plant(path);
    const fs::file_type type = fs::symlink_status(path).type();
    EXPECT_EQ(preparePackageDirectory(path.string()), "unpack " + path.string() + ": " + c.reason);
    EXPECT_EQ(fs::symlink_status(path).type(), type);
    if (type == fs::file_type::regular) {
      EXPECT_EQ(readFile(path), "the user's own file");
    }
    // Had a link been followed, something could have appeared in target or at missing.
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  }
}

TEST_F(PreparePackageDirectoryTest, RefusesAnotherUsersDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  const fs::path path = dir_ / "zlvr_installer";
  fs::create_directory(path);
  // Mode 0777 lets everybody write here, so only the owner can be the reason for the refusal.
  fs::permissions(path, fs::perms::all, fs::perm_options::replace);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
  EXPECT_EQ(preparePackageDirectory(path.string()),
            "unpack " + path.string() + ": is owned by another user");
  EXPECT_TRUE(fs::is_empty(path));
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(PreparePackageDirectoryTest, ReportsAFailedMkdirAndARelativePathAsGiven) {
  writeFile(dir_ / "plain", "");
  // mkdir makes one level only: an absent parent gives ENOENT, and a regular file as parent gives
  // ENOTDIR.
  EXPECT_EQ(preparePackageDirectory((dir_ / "missing/zlvr_installer").string()),
            "mkdir " + (dir_ / "missing/zlvr_installer").string() + ": no such file or directory");
  EXPECT_EQ(preparePackageDirectory((dir_ / "plain/zlvr_installer").string()),
            "mkdir " + (dir_ / "plain/zlvr_installer").string() + ": not a directory");

  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  // The link's target does not exist, which does not matter: lstat looks at the link itself.
  fs::create_symlink("elsewhere", "zlvr_installer");
  const std::string error = preparePackageDirectory("zlvr_installer");
  // Restored before the check and before TearDown, which removes the directory the process would
  // otherwise still be in.
  fs::current_path(cwd);
  EXPECT_EQ(error, "unpack zlvr_installer: is a symbolic link");
}

}  // namespace

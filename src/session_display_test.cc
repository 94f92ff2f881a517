/*
 * Runs writeSessionDisplay in a fresh temporary directory per test, with an old file, a link or a
 * directory already at the target name, and checks both the returned text and what is left on
 * disk.
 */
#include "session_display.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class SessionDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("session_display_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    file_ = dir_ / "install_ondrela.display";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path file_;
};

TEST_F(SessionDisplayTest, WritesTheDisplayReplacingAnEarlierSessionsFile) {
  std::ofstream(file_) << ":7\n";
  ASSERT_EQ(writeSessionDisplay(dir_.string(), ":0"), "");
  EXPECT_EQ(readFile(file_), ":0\n");
}

TEST_F(SessionDisplayTest, WithoutADisplayNoFileIsLeft) {
  std::ofstream(file_) << ":7\n";
  ASSERT_EQ(writeSessionDisplay(dir_.string(), ""), "");
  // symlink_status does not follow links, so even a dangling link left at the name would count as
  // existing and fail this check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
}

TEST_F(SessionDisplayTest, ALinkInItsPlaceIsRemovedNeverWrittenThrough) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "kept\n";
  fs::create_symlink(target, file_);
  ASSERT_EQ(writeSessionDisplay(dir_.string(), ":1"), "");
  EXPECT_FALSE(fs::is_symlink(file_));
  EXPECT_EQ(readFile(file_), ":1\n");
  EXPECT_EQ(readFile(target), "kept\n");
}

TEST_F(SessionDisplayTest, ADirectoryInItsPlaceIsAnError) {
  // The child makes the directory non-empty, and its survival shows that nothing was removed
  // recursively.
  fs::create_directories(file_ / "kept");
  EXPECT_EQ(writeSessionDisplay(dir_.string(), ":0"),
            "remove " + file_.string() + ": is a directory");
  EXPECT_TRUE(fs::exists(file_ / "kept"));
}

}  // namespace

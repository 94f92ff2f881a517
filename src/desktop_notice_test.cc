/*
 * Tests the choice of a notice tool and the text it shows, without starting any tool. The fixture
 * builds small PATH directories of empty files under a fresh test directory, since the search
 * looks only at file type and permission. Each test passes its own PATH string, so the real
 * environment plays no part.
 */
#include "desktop_notice.h"
#include "test_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class DesktopNoticeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("desktop_notice_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An empty file named tool in directory sub, executable or not.
  std::string put(const std::string& sub, const std::string& tool, bool executable = true) {
    fs::create_directories(dir_ / sub);
    const fs::path path = dir_ / sub / tool;
    std::ofstream(path) << "";
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path.string();
  }

  std::string entry(const std::string& sub) { return (dir_ / sub).string(); }

  fs::path dir_;
};

// The desktop's dialog comes before a notification, X's window last, wherever
// each lies on PATH.
TEST_F(DesktopNoticeToolTest, DialogsBeforeNotificationBeforeXmessage) {
  // Tools are added from the least preferred to the most while PATH stays the same, so each new
  // file must displace the previous answer, even from the later directory b.
  put("a", "xmessage");
  put("a", "notify-send");
  const std::string path = entry("a") + ":" + entry("b");
  EXPECT_EQ(findDesktopNoticeTool(path), entry("a") + "/notify-send");
  put("b", "kdialog");
  EXPECT_EQ(findDesktopNoticeTool(path), entry("b") + "/kdialog");
  put("b", "zenity");
  EXPECT_EQ(findDesktopNoticeTool(path), entry("b") + "/zenity");
}

TEST_F(DesktopNoticeToolTest, FirstEntryWinsForOneTool) {
  put("a", "xmessage");
  put("b", "xmessage");
  EXPECT_EQ(findDesktopNoticeTool(entry("b") + ":" + entry("a")), entry("b") + "/xmessage");
}

TEST_F(DesktopNoticeToolTest, NoneWithoutAnExecutableInAnAbsoluteEntry) {
  put("a", "zenity", false);
  // A directory normally has execute permission too, so only the regular-file check rules this one
  // out.
  fs::create_directories(dir_ / "a" / "kdialog");
  EXPECT_EQ(findDesktopNoticeTool(entry("a")), "");
  EXPECT_EQ(findDesktopNoticeTool(""), "");
  // "." and an empty entry name the current directory: never used.
  put("rel", "zenity");
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before TearDown deletes
  // the tree. From here, "." would reach an executable zenity.
  fs::current_path(dir_ / "rel");
  EXPECT_EQ(findDesktopNoticeTool(".::rel"), "");
  fs::current_path(before);
}

TEST(DesktopNoticeText, NamesTheFailureAndTheTerminal) {
  EXPECT_EQ(desktopNoticeText("exit status 1"),
            "install_zlvr stopped: exit status 1\n\nIts other messages show only in a terminal: to "
            "see them, run install_zlvr in a terminal (in the file manager: \"Запустить в "
            "терминале\", \"Run in Terminal\").");
}

}  // namespace

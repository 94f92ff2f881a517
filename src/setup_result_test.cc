#include "setup_result.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class SetupResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("setup_result_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    result_ = dir_ / "install_ondrela.result";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path result_;
};

TEST_F(SetupResultFileTest, ReadsWhatTheScriptWroteIntoTheFileItMade) {
  SetupResultFile file;
  ASSERT_EQ(file.create(dir_.string()), "");
  struct stat info;
  ASSERT_EQ(lstat(result_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::string outcome = "unset";
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "");

  // The script writes "started", then replaces it with its outcome.
  writeFile(result_, "started\n");
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "started");
  writeFile(result_, "complete\n");
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "complete");
}

TEST_F(SetupResultFileTest, AnEarlierRunsOutcomeIsRemovedFirst) {
  writeFile(result_, "complete\n");
  SetupResultFile file;
  ASSERT_EQ(file.create(dir_.string()), "");
  std::string outcome;
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "");
}

TEST_F(SetupResultFileTest, ALinkInItsPlaceIsRemovedNeverFollowed) {
  const fs::path target = dir_ / "target";
  writeFile(target, "complete\n");
  fs::create_symlink(target, result_);
  SetupResultFile file;
  ASSERT_EQ(file.create(dir_.string()), "");
  EXPECT_FALSE(fs::is_symlink(result_));
  std::ifstream in(target);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "complete");
  std::string outcome;
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "");
}

TEST_F(SetupResultFileTest, AFilePutInItsPlaceLaterIsNotRead) {
  SetupResultFile file;
  ASSERT_EQ(file.create(dir_.string()), "");
  const fs::path forged = dir_ / "forged";
  writeFile(forged, "complete\n");
  ASSERT_EQ(std::rename(forged.c_str(), result_.c_str()), 0) << std::strerror(errno);
  std::string outcome = "unset";
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "");
}

TEST_F(SetupResultFileTest, FailuresNameTheOperationAndThePath) {
  // A non-empty directory in the file's place cannot be removed.
  fs::create_directories(result_ / "kept");
  SetupResultFile blocked;
  EXPECT_EQ(blocked.create(dir_.string()),
            "remove " + dir_.string() + "/install_ondrela.result: is a directory");
  SetupResultFile missing;
  EXPECT_EQ(missing.create((dir_ / "absent").string()),
            "open " + (dir_ / "absent").string() + "/install_ondrela.result: no such file or directory");
}

TEST(SetupOutcomeErrorTest, OnlyACompleteSetUpInAWindowThatEndedWellSucceeds) {
  struct Case {
    const char* outcome;
    const char* terminalError;
    const char* expected;
  };
  const Case cases[] = {
      {"complete", "", ""},
      // gnome-terminal passes on the script's status; the outcome says more.
      {"failed", "exit status 1", "the client set-up did not complete: see pkg/install_ondrela.log"},
      {"failed", "", "the client set-up did not complete: see pkg/install_ondrela.log"},
      {"started", "", "the client set-up window was closed before the set-up ended: see pkg/install_ondrela.log"},
      {"started", "signal: hangup",
       "the client set-up window was closed before the set-up ended: see pkg/install_ondrela.log"},
      {"no such word", "", "the client set-up did not complete: see pkg/install_ondrela.log"},
      // The script never ran: the terminal's own failure tells why.
      {"", "exec: \"x-terminal-emulator\": executable file not found in $PATH",
       "exec: \"x-terminal-emulator\": executable file not found in $PATH"},
      {"", "", "the client set-up did not start in the terminal window"},
      {"complete", "signal: killed", "signal: killed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setupOutcomeError(c.outcome, c.terminalError, "pkg"), c.expected)
        << "outcome [" << c.outcome << "], terminal [" << c.terminalError << "]";
  }
}

}  // namespace

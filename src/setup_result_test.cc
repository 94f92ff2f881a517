/*
 * Checks the result file from both sides: a SetupResultFile holds it open while writeFile or a
 * forked child plays the script that fills it by path. Each file test works in a temporary
 * directory of its own and calls create() before it reads or waits, since those calls use the
 * descriptor that create() opened. The last test needs no files and checks a table of outcome and
 * terminal error pairs.
 */
#include "setup_result.h"
#include "test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Truncates and rewrites in place, so the path keeps its inode and a descriptor that create()
// opened earlier sees the new content. The stream is flushed and closed on return, so a read()
// right after it finds the whole text.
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

  // Not empty at first, so that the check proves read() sets the string even when the file holds
  // nothing.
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
  // The rename changes only what the name refers to: the descriptor inside file still leads to the
  // empty inode that create() made, so the outcome read is "" and not "complete".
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
  // In an absent directory unlink fails with ENOENT, which create() lets pass, so the error first
  // shows at open.
  SetupResultFile missing;
  EXPECT_EQ(missing.create((dir_ / "absent").string()),
            "open " + (dir_ / "absent").string() + "/install_ondrela.result: no such file or directory");
}

// A script in another process, as the set-up runs in the terminal's: after
// delayMs it takes the file's lock and writes "started", after runMs more its
// outcome; the lock goes with the process.
pid_t startScript(const fs::path& result, int delayMs, int runMs, const char* outcome) {
  const pid_t pid = fork();
  if (pid == 0) {
    usleep(delayMs * 1000);
    // Without O_CREAT the file must already be there from create(); otherwise the child exits with
    // 1, which the waitpid check in the test reports.
    const int fd = open(result.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
      _exit(1);
    }
    // writeFile opens and closes a descriptor of its own. An flock lock belongs to the open file
    // description behind fd, so that close does not release it.
    writeFile(result, "started\n");
    usleep(runMs * 1000);
    writeFile(result, std::string(outcome) + "\n");
    // _exit skips the exit handlers and stdio buffers inherited from the test process; the kernel
    // then closes fd, which ends the lock.
    _exit(0);
  }
  return pid;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SetupResultFileTest, WaitsForAScriptThatBeginsLateAndEndsLater) {
  SetupResultFile file;
  ASSERT_EQ(file.create(dir_.string()), "");
  const auto start = std::chrono::steady_clock::now();
  // The child writes "started" after about 300 ms, which waitForStart notices at its next look,
  // and "complete" after about 900 ms. The first read() must fall within the 600 ms between them
  // to find "started".
  const pid_t script = startScript(result_, 300, 600, "complete");
  ASSERT_GT(script, 0);
  ASSERT_EQ(file.waitForStart(5), "");
  std::string outcome;
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "started");
  ASSERT_EQ(file.waitForEnd(), "");
  // The two sleeps add up to 300 + 600 ms and start was taken before the fork, so less than 0.9 s
  // would mean that waitForEnd returned while the lock was still held.
  EXPECT_GE(secondsSince(start), 0.9);
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "complete");
  int status = 0;
  ASSERT_EQ(waitpid(script, &status, 0), script);
  EXPECT_EQ(status, 0);
}

TEST_F(SetupResultFileTest, AScriptThatNeverBeginsEndsTheWaitAfterItsBound) {
  SetupResultFile file;
  ASSERT_EQ(file.create(dir_.string()), "");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(file.waitForStart(1), "");
  // With seconds = 1 the loop runs ticks 0 to 10: eleven looks with a 100 ms pause after each,
  // about 1.1 s in all. The upper bound leaves room for a slow machine.
  EXPECT_GE(secondsSince(start), 1.0);
  EXPECT_LT(secondsSince(start), 3.0);
  // Nothing holds the lock: no wait.
  ASSERT_EQ(file.waitForEnd(), "");
  std::string outcome = "unset";
  ASSERT_EQ(file.read(&outcome), "");
  EXPECT_EQ(outcome, "");
}

TEST(SetupOutcomeErrorTest, OnlyACompleteSetUpInAWindowThatEndedWellSucceeds) {
  struct Case {
    const char* outcome;
    const char* terminalError;
    const char* expected;
  };
  // The terminal's error decides only beside "complete" or an empty outcome; with any other word
  // the log is named and that error is dropped.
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

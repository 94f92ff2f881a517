/*
 * Tries the locks in a home directory made for the test. A flock() lock belongs to the open file,
 * not to the process, so two InstallerLock objects in one process exclude each other as two
 * installers would. A child process is needed just where the holder has to be killed. The set-up
 * is played by a plain flock() on its file.
 */
#include "user_lock.h"
#include "test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

class UserLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = makeTestDirectory("user_lock_test");
    ASSERT_FALSE(home_.empty()) << std::strerror(errno);
  }
  void TearDown() override { fs::remove_all(home_); }

  // The whole refusal as InstallerLock::acquire words it; a change of the text there has to be
  // made here too.
  std::string busyText() const {
    return "another install_zlvr is running for this user (it holds " +
           (home_ / ".zlvr_installer.lock").string() +
           "): let it finish, then run install_zlvr again";
  }

  fs::path home_;
};

TEST_F(UserLockTest, OneInstallerAtATimeAndTheNextOnceItHasGone) {
  // Held by pointer so that reset() can end the first installer in the middle of the test.
  auto first = std::make_unique<InstallerLock>();
  ASSERT_EQ(first->acquire(home_.string()), "");
  struct stat info;
  ASSERT_EQ(stat((home_ / ".zlvr_installer.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  InstallerLock second;
  EXPECT_EQ(second.acquire(home_.string()), busyText());
  first.reset();
  InstallerLock third;
  EXPECT_EQ(third.acquire(home_.string()), "");
}

TEST_F(UserLockTest, AKilledInstallerLeavesNoStaleLock) {
  // The child reports through the pipe once it has tried the lock; without it the parent might get
  // there first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallerLock lock;
    const char answer = lock.acquire(home_.string()).empty() ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) {
      _exit(1);
    }
    // Holds the lock until the signal comes. The child leaves through _exit, never by returning,
    // or it would run the rest of the test and TearDown on the parent's directory.
    pause();
    _exit(0);
  }
  // With the parent's copy closed, a child that dies before it writes ends the read below with 0
  // bytes instead of leaving it waiting.
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');
  InstallerLock meanwhile;
  EXPECT_EQ(meanwhile.acquire(home_.string()), busyText());
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  // SIGKILL runs no destructor, so the kernel has to release the lock. Waiting makes sure that the
  // child is gone before the next attempt.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  InstallerLock after;
  EXPECT_EQ(after.acquire(home_.string()), "");
}

TEST_F(UserLockTest, ALinkAtTheLocksNameIsNotFollowed) {
  const fs::path target = home_ / "elsewhere";
  fs::create_symlink(target, home_ / ".zlvr_installer.lock");
  InstallerLock lock;
  // O_NOFOLLOW turns the link into ELOOP, whose text this is.
  EXPECT_EQ(lock.acquire(home_.string()),
            "open " + (home_ / ".zlvr_installer.lock").string() +
                ": too many levels of symbolic links");
  // The link's target did not exist; an open that followed the link would have created it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

TEST_F(UserLockTest, ARunningSetUpIsNamedAndAFinishedOneIsNot) {
  const fs::path path = home_ / ".zlvr_setup.lock";
  // No set-up ever ran: nothing is created.
  EXPECT_EQ(checkNoSetupRunning(home_.string()), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

  // As install_ondrela.sh holds it: opened for appending, locked exclusively.
  const int setUp = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(setUp, 0);
  ASSERT_EQ(flock(setUp, LOCK_EX), 0);
  EXPECT_EQ(checkNoSetupRunning(home_.string()),
            "the client set-up of an earlier install_zlvr run is still open in its window (it "
            "holds " + path.string() +
                "): finish it or close that window, then run install_zlvr again");
  // The check takes no lock that would stay.
  EXPECT_EQ(checkNoSetupRunning(home_.string()).empty(), false);
  close(setUp);
  EXPECT_EQ(checkNoSetupRunning(home_.string()), "");
}

TEST(HomeDirectoryTest, ComesFromHome) {
  const char* saved = std::getenv("HOME");
  // A copy, because setenv() and unsetenv() may invalidate the pointer that getenv() returned.
  const std::string savedHome = saved != nullptr ? saved : "";
  std::string error;
  ASSERT_EQ(setenv("HOME", "/home/user", 1), 0);
  EXPECT_EQ(homeDirectory(&error), "/home/user");
  EXPECT_EQ(error, "");
  ASSERT_EQ(unsetenv("HOME"), 0);
  EXPECT_EQ(homeDirectory(&error), "");
  EXPECT_EQ(error, "HOME is not set: run install_zlvr in a terminal of your desktop session");
  if (saved != nullptr) {
    setenv("HOME", savedHome.c_str(), 1);
  }
}

}  // namespace

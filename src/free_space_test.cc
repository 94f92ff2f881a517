#include "free_space.h"
#include "test_files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kKiB = 1024;
const std::string kError = "write zlvr_installer.tar.gz: no space left on device";

// The failure line's note for a disk of freeKiB where neededKiB are needed.
std::string fullDiskText(std::uint64_t freeKiB, const fs::path& where, std::uint64_t neededKiB) {
  return kError + ": the disk is full (" + std::to_string(freeKiB) +
         " KiB free on the file system of " + where.string() + ", " +
         std::to_string(neededKiB) + " KiB needed): free some space, then run install_zlvr again";
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Maps the user and group ids of the process onto root in a new user
// namespace, where it may mount.
bool becomeRootInUserNamespace(std::string* failure) {
  const std::string uid = std::to_string(getuid());
  const std::string gid = std::to_string(getgid());
  if (unshare(CLONE_NEWUSER) != 0) {
    *failure = std::string("unshare user namespace: ") + std::strerror(errno);
    return false;
  }
  const std::pair<const char*, std::string> maps[] = {
      {"/proc/self/setgroups", "deny"},
      {"/proc/self/uid_map", "0 " + uid + " 1"},
      {"/proc/self/gid_map", "0 " + gid + " 1"},
  };
  for (const auto& [file, text] : maps) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || !writeAll(fd, text)) {
      *failure = std::string(file) + ": " + std::strerror(errno);
      return false;
    }
    close(fd);
  }
  return true;
}

// What a small disk gave: the query's answer, or why the disk could not be
// made (namespaceRefused: the system allows no mount namespace here).
struct SmallDiskRun {
  bool ran = false;
  bool namespaceRefused = false;
  std::string answer;
};

// In a child process, in a mount namespace of its own (and a user namespace
// when not root): mounts a tmpfs of sizeKiB on dir, writes fillKiB into a
// file on it, changes into it and returns what query answers there.
SmallDiskRun onSmallDisk(const fs::path& dir, std::uint64_t sizeKiB, std::uint64_t fillKiB,
                         const std::function<std::string()>& query) {
  SmallDiskRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.answer = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    run.answer = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    // First byte: 'a' an answer, 'n' no namespace, 'f' another failure.
    std::string failure;
    if (geteuid() != 0 && !becomeRootInUserNamespace(&failure)) {
      _exit(writeAll(fds[1], "n" + failure) ? 0 : 1);
    }
    if (unshare(CLONE_NEWNS) != 0) {
      _exit(writeAll(fds[1], std::string("nunshare mount namespace: ") + std::strerror(errno))
                ? 0
                : 1);
    }
    const std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=0700";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0 || chdir(dir.c_str()) != 0) {
      _exit(writeAll(fds[1], std::string("fmount tmpfs: ") + std::strerror(errno)) ? 0 : 1);
    }
    const int fill = open("fill", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fill < 0 || !writeAll(fill, std::string(fillKiB * kKiB, 'x')) || close(fill) != 0) {
      _exit(writeAll(fds[1], std::string("fwrite fill: ") + std::strerror(errno)) ? 0 : 1);
    }
    _exit(writeAll(fds[1], "a" + query()) ? 0 : 1);
  }
  close(fds[1]);
  std::string message;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) {
      message.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty()) {
    run.answer = "the child failed with status " + std::to_string(status);
    return run;
  }
  run.ran = message[0] == 'a';
  run.namespaceRefused = message[0] == 'n';
  run.answer = message.substr(1);
  return run;
}

class FreeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("free_space_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Exact amounts on a tmpfs of 64 KiB: how much is written on it, how much
// the failed step needed, and the note (0 KiB needed: none, the error as it
// is). The file system is named by the directory "." as the installer does,
// which the note shows as the absolute path.
struct SmallDiskCase {
  const char* name;
  std::uint64_t fillKiB;
  std::uint64_t neededBytes;
  std::uint64_t noteFreeKiB;
  std::uint64_t noteNeededKiB;
};

void PrintTo(const SmallDiskCase& c, std::ostream* out) { *out << c.name; }

class FreeSpaceSmallDiskTest : public FreeSpaceTest,
                               public ::testing::WithParamInterface<SmallDiskCase> {};

TEST_P(FreeSpaceSmallDiskTest, NotesAFullDiskOnlyWhenLessIsFreeThanNeeded) {
  const SmallDiskCase& c = GetParam();
  const SmallDiskRun run =
      onSmallDisk(dir_, 64, c.fillKiB, [&] { return withFullDiskNote(kError, ".", c.neededBytes); });
  if (run.namespaceRefused) {
    GTEST_SKIP() << "no mount namespace for a small disk here: " << run.answer;
  }
  ASSERT_TRUE(run.ran) << run.answer;
  if (c.noteNeededKiB == 0) {
    EXPECT_EQ(run.answer, kError);
  } else {
    EXPECT_EQ(run.answer, fullDiskText(c.noteFreeKiB, fs::canonical(dir_), c.noteNeededKiB));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeSpaceSmallDiskTest,
    ::testing::Values(
        SmallDiskCase{"ExactlyWhatIsFree", 16, 48 * kKiB, 0, 0},
        SmallDiskCase{"OneByteMoreThanIsFree", 16, 48 * kKiB + 1, 48, 49},
        SmallDiskCase{"MoreThanAnEmptyDiskHolds", 0, 100 * kKiB, 64, 100},
        SmallDiskCase{"AFullDiskAndOneByte", 64, 1, 0, 1},
        SmallDiskCase{"NothingOnAFullDisk", 64, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SmallDiskCase>& info) { return info.param.name; });

// On the file system the tests run on, whatever its free space is now.
TEST_F(FreeSpaceTest, ARealFileSystemHasRoomForNothingButNotForAnExbibyte) {
  EXPECT_EQ(withFullDiskNote(kError, dir_.string(), 0), kError);

  const std::string note = withFullDiskNote(kError, dir_.string(), std::uint64_t{1} << 60);
  const std::string head = kError + ": the disk is full (";
  const std::string tail = " KiB free on the file system of " + fs::canonical(dir_).string() +
                           ", 1125899906842624 KiB needed): free some space, then run "
                           "install_zlvr again";
  ASSERT_EQ(note.compare(0, head.size(), head), 0) << note;
  ASSERT_GT(note.size(), head.size() + tail.size()) << note;
  ASSERT_EQ(note.compare(note.size() - tail.size(), tail.size(), tail), 0) << note;
  const std::string freeKiB = note.substr(head.size(), note.size() - head.size() - tail.size());
  EXPECT_EQ(freeKiB.find_first_not_of("0123456789"), std::string::npos) << note;
}

// The blocks a file system keeps for root are not the user's: a need that
// fits only with them is a full disk.
TEST_F(FreeSpaceTest, TheBlocksKeptForRootAreNotFree) {
  struct statvfs info;
  ASSERT_EQ(statvfs(dir_.c_str(), &info), 0) << std::strerror(errno);
  if (info.f_bfree <= info.f_bavail) {
    GTEST_SKIP() << "the file system of " << dir_ << " keeps no blocks for root";
  }
  // Halfway between the two, so that what others write meanwhile does not
  // matter.
  const std::uint64_t userBytes = std::uint64_t{info.f_bavail} * info.f_frsize;
  const std::uint64_t allBytes = std::uint64_t{info.f_bfree} * info.f_frsize;
  const std::uint64_t needed = userBytes + (allBytes - userBytes) / 2;
  const std::string note = withFullDiskNote(kError, dir_.string(), needed);
  EXPECT_NE(note, kError);
  EXPECT_NE(note.find(" KiB needed): free some space"), std::string::npos) << note;
}

TEST_F(FreeSpaceTest, ADirectoryThatIsNotThereLeavesTheErrorAsItIs) {
  EXPECT_EQ(withFullDiskNote(kError, (dir_ / "gone").string(), std::uint64_t{1} << 60), kError);
}

}  // namespace

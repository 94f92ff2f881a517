/*
 * Runs decodeBase64ToFile against the real file system and checks the returned string together
 * with what lies on disk. Each test gets its own temporary directory and a known umask from the
 * fixture, which also cleans up after it. Long inputs come from a small encoder written here, so
 * the decoder is not checked against its own tables. The one test that depends on missing write
 * permission makes the call in a forked child without root's rights and receives the result
 * through a pipe.
 */
#include "base64_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Packs up to three bytes into a 24-bit word and cuts it into four 6-bit indexes, with "=" for
// each index that has no input byte behind it. For "AB" the word is 0x414200, the indexes are 16,
// 20 and 8, and the result is "QUI=". The casts to unsigned char keep bytes from 0x80 up from
// being sign-extended over the rest of the word.
std::string encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

// A file that cannot be opened reads as "", just like an empty one, so a test that must tell them
// apart has to check existence as well.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces any earlier content. The stream is closed on return, so the bytes are in the file
// before the code under test looks at it.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

class DecodeBase64ToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "base64_file_test.XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. dir_ is set
    // only once that has worked, and TearDown takes an empty dir_ to mean there is nothing to
    // remove.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    oldUmask_ = umask(022);
  }
  void TearDown() override {
    umask(oldUmask_);
    if (!dir_.empty()) {
      // Gives the owner full access again in case a test changed the mode, since entries can only
      // be removed from a directory that is writable and searchable.
      fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(dir_);
    }
  }
  fs::path dir_;
  mode_t oldUmask_ = 0;
};

TEST_F(DecodeBase64ToFileTest, WritesTheDecodedBytesWithMode0644LessTheUmask) {
  struct Case {
    mode_t mask;
    mode_t mode;
  };
  // The expected mode is 0644 with the mask's bits cleared, for example 0644 & ~0222 = 0444. That
  // last file is read-only, yet writing it works, because the mode does not restrict the
  // descriptor that created it.
  const Case cases[] = {{022, 0644}, {0, 0644}, {077, 0600}, {0222, 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.mask));
    // Each case needs a name of its own, because the call only writes a file it has created
    // itself.
    const fs::path path = dir_ / ("archive" + std::to_string(c.mask));
    umask(c.mask);
    EXPECT_EQ(decodeBase64ToFile("QUJD\nRA==", path.string()), "");
    EXPECT_EQ(readFile(path), "ABCD");
    struct stat st {};
    // lstat does not follow links, so S_ISREG holds only if the name itself is a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST_F(DecodeBase64ToFileTest, TruncatesAnExistingFile) {
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  writeFile(path, std::string(10000, 'x'));
  EXPECT_EQ(decodeBase64ToFile("QUI=", path.string()), "");
  EXPECT_EQ(readFile(path), "AB");
  EXPECT_EQ(decodeBase64ToFile("", path.string()), "");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DecodeBase64ToFileTest, LargeBinaryContentArrivesExactly) {
  std::mt19937 rng(3);
  // Nine MiB is divisible by three, so the extra byte forces a final group with "==". The text is
  // 12582916 characters long, which takes decodeBase64 through thirteen pieces of at most 1 MiB,
  // and the output needs several writes of at most 2 MiB.
  std::string bytes(9 * 1024 * 1024 + 1, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  const std::string text = encode(bytes);
  const fs::path path = dir_ / "large";
  ASSERT_EQ(decodeBase64ToFile(text, path.string()), "");
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
  EXPECT_TRUE(readFile(path) == bytes);
  // The caller's text is left as it was.
  EXPECT_TRUE(text == encode(bytes));
}

TEST_F(DecodeBase64ToFileTest, WritesNothingWhenTheTextIsInvalid) {
  const std::string valid = encode(std::string(5000, 'q'));
  struct Case {
    std::string text;
    std::string error;
  };
  // In order: a lone "=" after two symbols, reported where it stands; an unfinished group,
  // reported at its start; a stray byte after the padding (5000 bytes encode to 6668 characters
  // ending in "=", so the offset is 6668); and a bad byte in the middle of a long run of symbols.
  const Case cases[] = {
      {"AB=C", "illegal base64 data at input byte 2"},
      {"ABC", "illegal base64 data at input byte 0"},
      {valid + "*", "illegal base64 data at input byte " + std::to_string(valid.size())},
      {valid.substr(0, 4000) + "\x01" + valid.substr(4000),
       "illegal base64 data at input byte 4000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const fs::path existing = dir_ / "existing";
    writeFile(existing, "old content");
    // The old content survives because the text is decoded in full before the path is opened.
    EXPECT_EQ(decodeBase64ToFile(c.text, existing.string()), c.error);
    EXPECT_EQ(readFile(existing), "old content");
    const fs::path absent = dir_ / "absent";
    EXPECT_EQ(decodeBase64ToFile(c.text, absent.string()), c.error);
    // symlink_status looks at the name itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
  }
}

TEST_F(DecodeBase64ToFileTest, ADirectoryInThePlaceIsAnOpenError) {
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  fs::create_directory(path);
  writeFile(path / "inside", "kept");
  EXPECT_EQ(decodeBase64ToFile("QUJD", path.string()),
            "open " + path.string() + ": is a directory");
  EXPECT_EQ(readFile(path / "inside"), "kept");
}

TEST_F(DecodeBase64ToFileTest, NeverWritesThroughASymbolicLink) {
  const fs::path target = dir_ / "target";
  writeFile(target, "target content");
  const fs::path missing = dir_ / "missing";
  struct Case {
    const char* name;
    fs::path pointsTo;
  };
  const Case cases[] = {{"to an existing file", target}, {"dangling", missing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = dir_ / "zlvr_installer.tar.gz";
    // Removes the link and not the file it points to; in the first round there is nothing to
    // remove, which is not an error.
    fs::remove(link);
    fs::create_symlink(c.pointsTo, link);
    EXPECT_EQ(decodeBase64ToFile("QUJD", link.string()),
              "open " + link.string() + ": too many levels of symbolic links");
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_EQ(readFile(target), "target content");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DecodeBase64ToFileTest, ARelativePathIsReportedAsGiven) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  fs::create_directory("zlvr_installer.tar.gz");
  const std::string error = decodeBase64ToFile("QUJD", "zlvr_installer.tar.gz");
  // The working directory belongs to the whole process, so it is put back before anything is
  // checked.
  fs::current_path(cwd);
  EXPECT_EQ(error, "open zlvr_installer.tar.gz: is a directory");
}

TEST_F(DecodeBase64ToFileTest, AFullDeviceIsAWriteError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  EXPECT_EQ(decodeBase64ToFile("QUJD", "/dev/full"), "write /dev/full: no space left on device");
}

// Runs decodeBase64ToFile in a child process that is not root (tests may run
// as root, who may write anywhere) and returns its result.
std::string decodeAsUnprivilegedUser(const std::string& text, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0) {
      const uid_t nobody = 65534;
      // The order matters: once the user ID is given up, the process may no longer change its
      // groups. Setting the real, effective and saved IDs together leaves no way back to root.
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
          setresuid(nobody, nobody, nobody) != 0) {
        _exit(2);
      }
    }
    const std::string result = decodeBase64ToFile(text, path);
    const ssize_t written = write(fds[1], result.data(), result.size());
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test program.
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 3);
  }
  // While the parent still held this write end, the read loop below would never see end of file.
  close(fds[1]);
  std::string result;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so the child cannot be stuck on a full pipe while the
  // parent waits for it.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: " + std::to_string(status);
  return result;
}

TEST_F(DecodeBase64ToFileTest, AnUnwritableDirectoryIsAnOpenError) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  // Mode 0555: the directory can be listed and entered, but no file can be created in it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // The unprivileged user must be able to reach the directory.
  fs::permissions(dir_, fs::perms::all, fs::perm_options::replace);
  const fs::path path = locked / "zlvr_installer.tar.gz";
  EXPECT_EQ(decodeAsUnprivilegedUser("QUJD", path.string()),
            "open " + path.string() + ": permission denied");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace

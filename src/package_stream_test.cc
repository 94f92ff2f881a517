/*
 * Drives PackageReader with texts made here and compares the returned message and what is left on
 * disk. The fixture sets gRoute; writeText then puts the text into a file at an offset or leaves
 * it in memory, builds a reader and decodes to the wanted path. The checksum is passed separately,
 * so that it can disagree with the text. Cases that need a resource limit or another user run in a
 * forked child, which sends its message back over a pipe. The last two tests build readers
 * directly, because they shorten the underlying file themselves.
 */
#include "package_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "crc32c.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Packs three bytes at a time into 24 bits and cuts these into four 6-bit indices. Absent bytes
// count as zero and their symbols become '='. For "ABCD", 0x414243 gives 16, 20, 9, 3, or "QUJD";
// the lone 'D' is 0x440000 and gives 17, 0 and two pads, or "RA==".
std::string encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Without the cast a byte from 0x80 up would be negative where char is signed, set bits above
    // the 24 and index past the alphabet.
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

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// What an object at path is and holds: type, owner, mode, size, target or
// content (for a directory, its entries' names).
std::string snapshot(const fs::path& path) {
  // lstat describes a link itself, so a link replaced by its target would change the snapshot.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "absent";
  std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                     std::to_string(st.st_size) + " ";
  if (S_ISLNK(st.st_mode)) return text + fs::read_symlink(path).string();
  // Only a regular file is opened. A FIFO falls through to the bare numbers, since opening it for
  // reading would wait for a writer.
  if (S_ISREG(st.st_mode)) return text + readFile(path);
  if (S_ISDIR(st.st_mode)) {
    for (const auto& entry : fs::directory_iterator(path)) {
      text += entry.path().filename().string() + ",";
    }
  }
  return text;
}

// Starts from 0 as decodeBase64ToFile does, so one pass over the whole text equals its running
// checksum over the pieces.
std::uint32_t crcOf(const std::string& text) { return crc32cExtend(0, text.data(), text.size()); }

// Where the text is read from and how the archive is made.
struct Route {
  // Becomes the suffix of the test name through routeName, so it must be unique and made of
  // letters and digits.
  const char* name;
  bool fromFile;  // from a file at an offset, as from the executable; else from memory
  NewFile::Method method;
};

// The method has no effect here: without a descriptor decodeBase64ToFile opens its output with
// kNamed whatever the options say.
const Route kMemoryRoute = {"Memory", false, NewFile::Method::kUnnamedFirst};

const Route kRoutes[] = {
    {"FileUnnamed", true, NewFile::Method::kUnnamedFirst},
    {"FileNamed", true, NewFile::Method::kNamed},
    kMemoryRoute,
};

// A global, so that the helpers between a test and writeText need not pass the route along; a
// forked child inherits it too. SetUp assigns it before each parameterised test.
Route gRoute = kRoutes[0];

// The text with the given checksum, written by the route under test in
// pieces of pieceSize, as the installer writes its archive.
std::string writeText(const std::string& text, std::uint32_t crc, const std::string& path,
                      std::size_t pieceSize = 1 << 20) {
  PackageText package;
  package.text = text;
  package.crc32c = crc;
  // Stays -1 on the memory route, which makes the reader take the text from package.text.
  int fd = -1;
  // Not a multiple of 4096 or of 4, so a reader that rounded or dropped the offset would read
  // other bytes and fail the checksum.
  const off_t offset = 12345;
  if (gRoute.fromFile) {
    // The text inside a larger file, away from its start.
    char name[] = "/tmp/package_stream_test.text.XXXXXX";
    fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return std::string("mkostemp: ") + std::strerror(errno);
    // Unlinked at once: the data lives as long as the descriptor, and no return path below has a
    // file to clean up.
    unlink(name);
    // The filler on both sides consists of valid base64 symbols, so reading too early or too far
    // is caught by the checksum rather than by the decoder.
    const std::string content = std::string(static_cast<std::size_t>(offset), 'x') + text + "tail";
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      close(fd);
      return "write failed";
    }
  }
  // The reader owns fd from here and closes it on return. The package only views text, which the
  // caller keeps alive for the whole call.
  const PackageReader reader(package, fd, offset);
  PackageStreamOptions options;
  options.pieceSize = pieceSize;
  options.fileMethod = gRoute.method;
  return reader.decodeBase64ToFile(path, options);
}

// The text with its own checksum: an intact package.
std::string decodeBase64ToFile(const std::string& text, const std::string& path) {
  return writeText(text, crcOf(text), path);
}

// Runs each test on the route given as parameter, in a scratch directory and under umask 022. The
// umask belongs to the process, so TearDown must restore it for the tests that follow.
class DecodeBase64ToFileTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("base64_file_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    oldUmask_ = umask(022);
    gRoute = GetParam();
  }
  void TearDown() override {
    umask(oldUmask_);
    if (!dir_.empty()) {
      // Removing entries needs write and search permission on dir_ itself, so the owner's rights
      // are added back first.
      fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(dir_);
    }
  }
  fs::path dir_;
  mode_t oldUmask_ = 0;
};

TEST_P(DecodeBase64ToFileTest, WritesTheDecodedBytesWithMode0644LessTheUmask) {
  struct Case {
    mode_t mask;
    mode_t mode;
  };
  // The mode is 0644 with the mask's bits cleared: 077 leaves 0600 and 0222 leaves 0444. The last
  // case also shows that a file without write permission can still be filled through the
  // descriptor that created it.
  const Case cases[] = {{022, 0644}, {0, 0644}, {077, 0600}, {0222, 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.mask));
    // A name for each mask, since a taken name is refused. The number is decimal: 022 gives
    // "archive18".
    const fs::path path = dir_ / ("archive" + std::to_string(c.mask));
    umask(c.mask);
    // The line break inside the text is skipped by the decoder and still counts in the checksum.
    EXPECT_EQ(decodeBase64ToFile("QUJD\nRA==", path.string()), "");
    EXPECT_EQ(readFile(path), "ABCD");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST_P(DecodeBase64ToFileTest, AnEmptyTextGivesAnEmptyFile) {
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  // The loop over pieces does not run at all, so the file comes from open() and complete() alone.
  EXPECT_EQ(decodeBase64ToFile("", path.string()), "");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_P(DecodeBase64ToFileTest, LargeBinaryContentArrivesExactly) {
  std::mt19937 rng(3);
  // 9437185 bytes encode to 12582916 symbols, 12 MiB and 4 more. With pieces of 1 MiB that is
  // twelve full ones and a last one holding only the padded group. The fixed seed repeats the same
  // bytes on each run.
  std::string bytes(9 * 1024 * 1024 + 1, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  const std::string text = encode(bytes);
  const fs::path path = dir_ / "large";
  ASSERT_EQ(decodeBase64ToFile(text, path.string()), "");
  EXPECT_TRUE(readFile(path) == bytes);
  // The caller's text is left as it was.
  EXPECT_TRUE(text == encode(bytes));
}

// The checksum is taken from the invalid text itself, so it matches and the decoder's own error
// comes through instead of kPackageDamaged. Positions count from 0: the '=' in "AB=C" is byte 2,
// while the unfinished group "ABC" is reported at its start.
TEST_P(DecodeBase64ToFileTest, WritesNothingWhenTheTextIsInvalid) {
  const std::string valid = encode(std::string(5000, 'q'));
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"AB=C", "illegal base64 data at input byte 2"},
      {"ABC", "illegal base64 data at input byte 0"},
      {valid + "*", "illegal base64 data at input byte " + std::to_string(valid.size())},
      {valid.substr(0, 4000) + "\x01" + valid.substr(4000),
       "illegal base64 data at input byte 4000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const fs::path absent = dir_ / "absent";
    EXPECT_EQ(decodeBase64ToFile(c.text, absent.string()), c.error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
  }
}

// Whatever already holds the name is never opened: not written, not
// truncated, not followed, and a FIFO without a reader does not block.
TEST_P(DecodeBase64ToFileTest, LeavesAnythingAlreadyAtThePathAlone) {
  const fs::path target = dir_ / "target";
  const fs::path missing = dir_ / "missing";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a regular file",
       [](const fs::path& p) {
         // Far longer than the three decoded bytes, so truncating or overwriting would show in the
         // snapshot. Mode 0777 rules out a refusal for lack of permission.
         writeFile(p, std::string(10000, 'x'));
         fs::permissions(p, fs::perms::all, fs::perm_options::replace);
       }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
      {"a symbolic link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"a dangling symbolic link", [&](const fs::path& p) { fs::create_symlink(missing, p); }},
      {"an empty directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"a directory with content",
       [](const fs::path& p) {
         fs::create_directory(p);
         writeFile(p / "inside", "kept");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "zlvr_installer.tar.gz";
    // Removes what the last round planted; a link goes without its target, which is then written
    // afresh.
    fs::remove_all(path);
    writeFile(target, "target content");
    c.plant(path);
    const std::string before = snapshot(path);
    // A blocking open ends the test here instead of hanging it.
    alarm(10);
    const std::string error = decodeBase64ToFile("QUJD", path.string());
    // Cancels the pending alarm, which would otherwise kill the process during a later test.
    alarm(0);
    EXPECT_EQ(error, "open " + path.string() + ": file exists");
    EXPECT_EQ(snapshot(path), before);
    EXPECT_EQ(readFile(target), "target content");
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
  }
}

TEST_P(DecodeBase64ToFileTest, ARelativePathIsReportedAsGiven) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  fs::create_directory("zlvr_installer.tar.gz");
  const std::string error = decodeBase64ToFile("QUJD", "zlvr_installer.tar.gz");
  // Restored before TearDown removes the directory that the relative path was resolved in.
  fs::current_path(cwd);
  EXPECT_EQ(error, "open zlvr_installer.tar.gz: file exists");
}

// Runs decodeBase64ToFile in a child process, after prepare (which returns
// false when it could not do its part), and returns its result.
std::string decodeInChild(const std::string& text, const std::string& path,
                          const std::function<bool()>& prepare) {
  // The child's memory is its own, so its message comes back through a pipe. Success is an empty
  // message and looks like a child that died early; the exit status tells them apart.
  int fds[2];
  if (pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    close(fds[0]);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would run or print a second time.
    if (!prepare()) _exit(2);
    const std::string result = decodeBase64ToFile(text, path);
    const ssize_t written = write(fds[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 3);
  }
  // The parent's copy of the write end must go, or the loop below would not see the end of the
  // stream after the child exits.
  close(fds[1]);
  std::string result;
  char buffer[256];
  ssize_t n;
  // Drained before waitpid: a child blocked on a full pipe would not exit while the parent waited
  // for it.
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The raw wait status is reported: on Linux exit code 2, a failed prepare, shows as 512, and 3,
  // a short write to the pipe, as 768.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: " + std::to_string(status);
  return result;
}

// The file-size limit is tried on the text from memory alone: on the other
// routes the text's own file, written in the child, would be stopped first.
class FileSizeLimitTest : public DecodeBase64ToFileTest {};

TEST_P(FileSizeLimitTest, AFileSizeLimitIsAWriteError) {
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  const std::string error = decodeInChild("QUJD", path.string(), [] {
    // One byte of the three in "ABC" fits, and writing beyond it fails with EFBIG. SIGXFSZ has to
    // be ignored, since by default it kills the process before the error can be returned. The
    // limit does not touch the pipe, so the message still gets out.
    const struct rlimit limit = {1, 1};
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(error, "write " + path.string() + ": file too large");
}

// Tests may run as root, who may write anywhere: the child becomes nobody.
std::string decodeAsUnprivilegedUser(const std::string& text, const std::string& path) {
  return decodeInChild(text, path, [] {
    if (geteuid() != 0) return true;
    const uid_t nobody = 65534;
    // The order matters: groups and group ids go first, because the process loses the right to
    // change them once its user id is dropped. Setting the real, effective and saved ids leaves no
    // way back to root.
    return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
           setresuid(nobody, nobody, nobody) == 0;
  });
}

TEST_P(DecodeBase64ToFileTest, AnUnwritableDirectoryIsAnOpenError) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  // Mode 0555: the directory can be listed and entered, but no entry can be created in it.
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

std::string damaged(std::string text, std::size_t at) {
  // Another symbol of the alphabet: the text stays valid base64.
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

// One symbol changed anywhere, in pieces of any size: the checksum finds it
// and nothing stays, whether the changed text still decodes or not.
TEST_P(DecodeBase64ToFileTest, ADamagedTextLeavesNothing) {
  std::mt19937 rng(7);
  // 36865 bytes encode to 49156 symbols: twelve pieces of 4096 and a last group of four ending in
  // "==", as the assertion below confirms.
  std::string bytes(3 * 4096 * 3 + 1, '\0');
  for (char& b : bytes) b = static_cast<char>(rng());
  const std::string text = encode(bytes);
  const std::size_t piece = 4096;
  ASSERT_EQ(text.substr(text.size() - 2), "==");
  struct Damage {
    const char* where;
    std::size_t at;
  };
  // Offsets 4095 and 4096 lie on either side of a border between pieces of 4096. The last entry
  // turns the final '=' into 'A', which leaves a symbol after padding; the checksum is compared
  // before the decoder's error is returned, so kPackageDamaged is still the answer.
  const Damage damages[] = {
      {"first block", 0},         {"last byte of a piece", piece - 1},
      {"first byte of a piece", piece}, {"middle", text.size() / 2},
      {"last block", text.size() - 3},  {"padding", text.size() - 1},
  };
  const fs::path path = dir_ / "zlvr_installer.tar.gz";
  // 1 and 5 are no multiples of four, so groups straddle the pieces and the decoder has to carry
  // symbols over. 1 MiB takes the whole text at once.
  for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{5}, piece, std::size_t{1} << 20}) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(d.where) + ", pieces of " + std::to_string(pieceSize));
      EXPECT_EQ(writeText(damaged(text, d.at), crcOf(text), path.string(), pieceSize),
                kPackageDamaged);
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_TRUE(fs::is_empty(dir_));
    }
    SCOPED_TRACE("intact, pieces of " + std::to_string(pieceSize));
    // The intact text goes to the same path, which also shows that the failed attempts left the
    // name free.
    ASSERT_EQ(writeText(text, crcOf(text), path.string(), pieceSize), "");
    EXPECT_TRUE(readFile(path) == bytes);
    // Freed for the next piece size, since open() refuses a taken name and the directory must be
    // empty again.
    fs::remove(path);
  }
}

namespace {
std::string routeName(const ::testing::TestParamInfo<Route>& info) { return info.param.name; }
}  // namespace

INSTANTIATE_TEST_SUITE_P(Routes, DecodeBase64ToFileTest, ::testing::ValuesIn(kRoutes), routeName);
// Only the fixture is inherited, not its tests, so this suite holds the single file-size test and
// runs it once.
INSTANTIATE_TEST_SUITE_P(Routes, FileSizeLimitTest, ::testing::Values(kMemoryRoute), routeName);

// A text file cut short: named before anything is read, and again if the
// file shrinks after that check.
TEST(PackageReaderTest, AFileCutShortIsIncomplete) {
  const std::string text = encode(std::string(100000, 'z'));
  char name[] = "/tmp/package_stream_test.cut.XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unlink(name);
  const off_t offset = 8192;
  PackageText package;
  package.text = text;
  package.crc32c = crcOf(text);
  // The reader owns fd and closes it at the end of the test. Until then the test goes on using the
  // same descriptor to fill and cut the file.
  const PackageReader reader(package, fd, offset);
  std::string dir = (fs::temp_directory_path() / "package_stream_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const fs::path path = fs::path(dir) / "zlvr_installer.tar.gz";
  const std::string content = std::string(static_cast<std::size_t>(offset), 'x') + text;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // The file ends exactly where the text does, 8192 + 133336 = 141528 bytes, and that still counts
  // as complete.
  EXPECT_EQ(reader.checkComplete(), "");
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // After the cut at 0 the later rounds lengthen the file again, and the gap fills with zero
    // bytes. These are not decoded: the text fits in one default piece of 1 MiB, whose read meets
    // the end of the file first.
    ASSERT_EQ(ftruncate(fd, offset + static_cast<off_t>(cut)), 0);
    EXPECT_EQ(reader.checkComplete(), kPackageIncomplete);
    EXPECT_EQ(reader.decodeBase64ToFile(path.string()), kPackageIncomplete);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
  fs::remove_all(dir);
}

// The memory route's check: a mapping of a file past its end faults, and
// the kernel reports that without a signal.
TEST(PackageReaderTest, TellsAMappingPastTheFileEnd) {
  char name[] = "/tmp/package_stream_test.map.XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(ftruncate(fd, 3 * 4096), 0);
  void* map = mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto* bytes = static_cast<const char*>(map);
  // The file now ends at 4106, inside the second page. The rest of that page still reads as zeros,
  // but the third page, from 8192 on, has nothing behind it.
  ASSERT_EQ(ftruncate(fd, 4096 + 10), 0);
  EXPECT_TRUE(byteReadable(bytes));
  EXPECT_TRUE(byteReadable(bytes + 4096 + 9));
  EXPECT_FALSE(byteReadable(bytes + 2 * 4096));
  PackageText package;
  package.text = std::string_view(bytes, 3 * 4096);
  // Only the last byte is probed, here 12287 in the third page. With a length of 4096 it is byte
  // 4095, which the file still holds. The checksum left at 0 plays no part in this check.
  EXPECT_EQ(PackageReader(package, -1, 0).checkComplete(), kPackageIncomplete);
  package.text = std::string_view(bytes, 4096);
  EXPECT_EQ(PackageReader(package, -1, 0).checkComplete(), "");
  munmap(map, 3 * 4096);
  // Both readers were given -1, so the descriptor is still the test's own to close.
  close(fd);
}

}  // namespace

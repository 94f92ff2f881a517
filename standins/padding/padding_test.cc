/*
 * Checks the padding stream by itself and then padFile() on real files. The stream tests compare
 * slices with one long run, pin the first bytes and look at the distribution of values. The file
 * tests each work in a fresh temporary directory and read the output back, using the stream helper
 * to make the expected tail.
 */
#include "padding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<unsigned char> stream(std::uint64_t offset, std::size_t size) {
  std::vector<unsigned char> bytes(size);
  fillPadding(offset, bytes.data(), size);
  return bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own directory, so tests can run at the same time without sharing files.
class PadFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zlvr_padding_test.XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so pattern holds the real path only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir() removes only empty directories, so a test that creates a file under another name
    // must add it here.
    for (const char* name : {"/in", "/out", "/out.tmp"}) {
      std::remove((dir_ + name).c_str());
    }
    rmdir(dir_.c_str());
  }
  void writeInput(const std::string& bytes, mode_t mode) {
    std::ofstream(dir_ + "/in", std::ios::binary) << bytes;
    ASSERT_EQ(chmod((dir_ + "/in").c_str(), mode), 0);
  }
  std::string dir_;
};

// Any slice of the stream is the same bytes whatever the offset and size it
// is made with: the build's chunking must not change the output.
TEST(Padding, SlicesAgreeWithTheWholeStream) {
  const std::vector<unsigned char> whole = stream(0, 4096);
  for (std::uint64_t offset : {0, 1, 7, 8, 9, 1000, 4095}) {
    for (std::size_t size : {0, 1, 3, 8, 17, 100}) {
      // Skips slices that run past the reference bytes: at offset 4095 just sizes 0 and 1 remain.
      if (offset + size > whole.size()) {
        continue;
      }
      std::vector<unsigned char> slice = stream(offset, size);
      EXPECT_TRUE(std::equal(slice.begin(), slice.end(), whole.begin() + static_cast<long>(offset)))
          << "offset " << offset << " size " << size;
    }
  }
}

// The stream is fixed: a changed generator would change every padded build.
// The expected bytes are splitmix64 words over the fixed seed, little-endian.
TEST(Padding, StreamIsFixed) {
  std::vector<unsigned char> head = stream(0, 16);
  std::vector<unsigned char> again = stream(0, 16);
  EXPECT_EQ(head, again);
  char hex[40] = "";
  for (int i = 0; i < 16; ++i) {
    // Size 3 is two hex digits and the terminating zero, which the next round overwrites; 16 bytes
    // need 33 characters in all.
    std::snprintf(hex + 2 * i, 3, "%02x", head[static_cast<std::size_t>(i)]);
  }
  EXPECT_STREQ(hex, "ca4dcc06c79f9ae685e7c112ed30641d");
}

// No byte value dominates and no 8-byte word repeats, as compressors need.
TEST(Padding, LooksRandom) {
  const std::size_t size = 1 << 20;
  std::vector<unsigned char> bytes = stream(12345, size);
  std::vector<std::size_t> counts(256, 0);
  for (unsigned char b : bytes) {
    ++counts[b];
  }
  // The average count is 1048576 / 256 = 4096, and the integer bounds come to 3686 and 4505, about
  // ten percent either way.
  for (std::size_t value = 0; value < 256; ++value) {
    EXPECT_GT(counts[value], size / 256 * 9 / 10) << value;
    EXPECT_LT(counts[value], size / 256 * 11 / 10) << value;
  }
  std::set<std::string> words;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    words.insert(std::string(reinterpret_cast<const char*>(&bytes[i]), 8));
  }
  // A set drops duplicates, so finding all 131072 words means that none repeats.
  EXPECT_EQ(words.size(), size / 8);
}

TEST_F(PadFile, AppendsExactlyTheRequestedBytes) {
  // The explicit length keeps the zero byte, which would otherwise end the string; the copy must
  // be binary.
  const std::string input = std::string("MZ\x90\0", 4) + "program bytes";
  writeInput(input, 0755);
  // The sizes cover no padding, less than one word, and both sides of the 1 MiB chunk: one byte
  // under, three over and three whole chunks. Each round also replaces the previous output.
  for (std::uint64_t count : {0ull, 1ull, 7ull, (1ull << 20) - 1, (1ull << 20) + 3, 3ull << 20}) {
    ASSERT_EQ(padFile(dir_ + "/in", dir_ + "/out", count), "") << count;
    std::string out = readFile(dir_ + "/out");
    ASSERT_EQ(out.size(), input.size() + count) << count;
    EXPECT_EQ(out.substr(0, input.size()), input) << count;
    std::vector<unsigned char> expected = stream(0, static_cast<std::size_t>(count));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                           reinterpret_cast<const unsigned char*>(out.data()) + input.size()))
        << count;
    struct stat info;
    ASSERT_EQ(stat((dir_ + "/out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_NE(access((dir_ + "/out.tmp").c_str(), F_OK), 0);
  }
}

TEST_F(PadFile, ReplacesAnOldOutput) {
  writeInput("new", 0644);
  std::ofstream(dir_ + "/out", std::ios::binary) << std::string(100, 'x');
  ASSERT_EQ(padFile(dir_ + "/in", dir_ + "/out", 5), "");
  std::string out = readFile(dir_ + "/out");
  // 3 input bytes plus 5 of padding; a longer file would mean that some of the old 100 bytes
  // survived.
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out.substr(0, 3), "new");
}

TEST_F(PadFile, ReportsTheFailingCallAndLeavesNoOutput) {
  // No input exists yet, so the first open fails. The second call has an input but no directory
  // for the temporary file.
  EXPECT_EQ(padFile(dir_ + "/in", dir_ + "/out", 5), "open " + dir_ + "/in: No such file or directory");
  writeInput("x", 0644);
  EXPECT_EQ(padFile(dir_ + "/in", dir_ + "/missing/out", 5),
            "open " + dir_ + "/missing/out.tmp: No such file or directory");
  EXPECT_NE(access((dir_ + "/out").c_str(), F_OK), 0);
}

}  // namespace

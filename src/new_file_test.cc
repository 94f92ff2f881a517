/*
 * Exercises a file writer that is opened at a path, fed in pieces and then completed. The
 * parameterised tests run once for each of the two creation methods, in a directory that also
 * shows whether anything was left behind. The race test stands apart since it needs a file that
 * has no name until complete(), and it skips itself where open() gave the file one at once.
 */
#include "new_file.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class NewFileTest : public ::testing::TestWithParam<NewFile::Method> {
 protected:
  void SetUp() override {
    dir_ = makeTestDirectory("new_file_test");
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    path_ = dir_ / "zlvr_installer.tar.gz";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // symlink_status does not follow a link, so even a dangling link at path_ counts as a name.
  bool named() const { return fs::exists(fs::symlink_status(path_)); }
  fs::path dir_;
  fs::path path_;
};

TEST_P(NewFileTest, TheNameHoldsOnlyACompleteFile) {
  NewFile file;
  ASSERT_EQ(file.open(path_.string(), GetParam()), "");
  // On a file system with O_TMPFILE (the test's), the file has no name yet.
  EXPECT_EQ(file.unnamed(), GetParam() == NewFile::Method::kUnnamedFirst);
  // With kNamed the name exists from open() on; an unnamed file gets it only in complete().
  EXPECT_EQ(named(), !file.unnamed());
  ASSERT_EQ(file.write("part one, ", 10), "");
  ASSERT_EQ(file.write("part two", 8), "");
  EXPECT_EQ(named(), !file.unnamed());
  ASSERT_EQ(file.complete(), "");
  EXPECT_EQ(readFile(path_), "part one, part two");
}

TEST_P(NewFileTest, AnAbandonedFileLeavesNothing) {
  {
    // The inner scope ends without complete(), so the destructor has run before the directory is
    // examined.
    NewFile file;
    ASSERT_EQ(file.open(path_.string(), GetParam()), "");
    ASSERT_EQ(file.write("half", 4), "");
  }
  EXPECT_FALSE(named());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_P(NewFileTest, ATakenNameIsLeftAlone) {
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // open() meets the name.
  std::ofstream(path_) << "someone's";
  NewFile file;
  EXPECT_EQ(file.open(path_.string(), GetParam()), "open " + path_.string() + ": file exists");
  EXPECT_EQ(readFile(path_), "someone's");
}

// Taken while the file was written: link() never replaces it.
TEST(NewFileRaceTest, ANameTakenMeanwhileIsNotReplaced) {
  std::string pattern = (fs::temp_directory_path() / "new_file_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path path = fs::path(pattern) / "archive";
  NewFile file;
  ASSERT_EQ(file.open(path.string()), "");
  if (!file.unnamed()) GTEST_SKIP() << "no O_TMPFILE here";
  ASSERT_EQ(file.write("new", 3), "");
  std::ofstream(path) << "someone's";
  EXPECT_EQ(file.complete(), "link " + path.string() + ": file exists");
  EXPECT_EQ(readFile(path), "someone's");
  fs::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(Methods, NewFileTest,
                         ::testing::Values(NewFile::Method::kUnnamedFirst, NewFile::Method::kNamed),
                         [](const ::testing::TestParamInfo<NewFile::Method>& info) {
                           return std::string(info.param == NewFile::Method::kNamed ? "Named"
                                                                                    : "UnnamedFirst");
                         });

}  // namespace

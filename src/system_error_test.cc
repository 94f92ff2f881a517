/*
 * Pins the exact wording for four errno values, which relies on the C library's English strerror()
 * messages.
 */
#include "system_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(SystemErrorTextTest, StartsWithALowerCaseLetter) {
  EXPECT_EQ(systemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(systemErrorText(EACCES), "permission denied");
  EXPECT_EQ(systemErrorText(EISDIR), "is a directory");
  EXPECT_EQ(systemErrorText(ENOTDIR), "not a directory");
}

}  // namespace

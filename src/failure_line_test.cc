/*
 * Checks the exact failure line for fixed times in several time zones. The zone comes from TZ,
 * which is shared by the whole process, so the test saves it and restores it, or unsets it, at the
 * end.
 */
#include "failure_line.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct StampCase {
  const char* timeZone;
  std::time_t when;
  std::string expected;
};

TEST(FormatFailureLineTest, StampsTheTextWithLocalDateAndTime) {
  // POSIX TZ offsets count westward: "XYZ-14" is 14 hours ahead of UTC, turning 07:08:09 into
  // 21:08:09.
  const std::vector<StampCase> cases = {
      // 2024-03-05 07:08:09 UTC
      {"UTC0", 1709622489, "2024/03/05 07:08:09 exit status 1\n"},
      {"XYZ-14", 1709622489, "2024/03/05 21:08:09 exit status 1\n"},
      // Local time crosses midnight into the next day and month.
      {"XYZ-18", 1709622489, "2024/03/06 01:08:09 exit status 1\n"},
      {"XYZ+10", 1709622489, "2024/03/04 21:08:09 exit status 1\n"},
      // 2025-12-31 23:59:59 UTC, one second before a new year
      {"UTC0", 1767225599, "2025/12/31 23:59:59 exit status 1\n"},
  };
  const char* saved = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer from getenv.
  const std::optional<std::string> savedTimeZone =
      saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  for (const StampCase& c : cases) {
    setenv("TZ", c.timeZone, 1);
    tzset();
    EXPECT_EQ(formatFailureLine("exit status 1", c.when), c.expected) << c.timeZone;
  }
  if (savedTimeZone) {
    setenv("TZ", savedTimeZone->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
